#include "X11Window.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <cstring>
#include <vector>

namespace lv {

namespace {

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_cookie_t ck = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, ck, nullptr);
    if (!r) return XCB_ATOM_NONE;
    xcb_atom_t a = r->atom;
    free(r);
    return a;
}

}  // namespace

void SetSkipTaskbar(QWidget* Top) {
    if (!qGuiApp || !Top || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return;
    const auto win = static_cast<xcb_window_t>(Top->winId());
    const xcb_atom_t state = Atom(c, "_NET_WM_STATE");
    const xcb_atom_t skip = Atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skip == XCB_ATOM_NONE) return;

    // 1. The property, keeping the states already there.
    std::vector<xcb_atom_t> atoms;
    xcb_get_property_cookie_t gc = xcb_get_property(c, 0, win, state, XCB_ATOM_ATOM, 0, 64);
    if (xcb_get_property_reply_t* r = xcb_get_property_reply(c, gc, nullptr)) {
        int n = xcb_get_property_value_length(r) / static_cast<int>(sizeof(xcb_atom_t));
        auto* v = static_cast<xcb_atom_t*>(xcb_get_property_value(r));
        atoms.assign(v, v + n);
        free(r);
    }
    bool have = false;
    for (xcb_atom_t a : atoms) have = have || a == skip;
    if (!have) {
        atoms.push_back(skip);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, state, XCB_ATOM_ATOM, 32,
                            static_cast<uint32_t>(atoms.size()), atoms.data());
    }

    // 2. The request to the window manager for a mapped window.
    if (Top->isVisible()) {
        xcb_client_message_event_t ev;
        std::memset(&ev, 0, sizeof ev);
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = win;
        ev.type = state;
        ev.data.data32[0] = 1;  // _NET_WM_STATE_ADD
        ev.data.data32[1] = skip;
        ev.data.data32[2] = 0;
        ev.data.data32[3] = 1;  // from a normal application
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_send_event(c, 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ev));
    }
    xcb_flush(c);
}

void SetStayOnTop(QWidget* Top, bool OnTop) {
    if (!qGuiApp || !Top || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return;
    const auto win = static_cast<xcb_window_t>(Top->winId());
    const xcb_atom_t state = Atom(c, "_NET_WM_STATE");
    const xcb_atom_t above = Atom(c, "_NET_WM_STATE_ABOVE");
    if (state == XCB_ATOM_NONE || above == XCB_ATOM_NONE) return;

    if (Top->isVisible()) {
        // A mapped window's state belongs to the window manager: ask it.
        xcb_client_message_event_t ev;
        std::memset(&ev, 0, sizeof ev);
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = win;
        ev.type = state;
        ev.data.data32[0] = OnTop ? 1 : 0;  // _NET_WM_STATE_ADD or _REMOVE
        ev.data.data32[1] = above;
        ev.data.data32[2] = 0;
        ev.data.data32[3] = 1;  // from a normal application
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_send_event(c, 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ev));
    } else {
        std::vector<xcb_atom_t> atoms;
        xcb_get_property_cookie_t gc = xcb_get_property(c, 0, win, state, XCB_ATOM_ATOM, 0, 64);
        if (xcb_get_property_reply_t* r = xcb_get_property_reply(c, gc, nullptr)) {
            int n = xcb_get_property_value_length(r) / static_cast<int>(sizeof(xcb_atom_t));
            auto* v = static_cast<xcb_atom_t*>(xcb_get_property_value(r));
            atoms.assign(v, v + n);
            free(r);
        }
        std::erase(atoms, above);
        if (OnTop) atoms.push_back(above);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, state, XCB_ATOM_ATOM, 32,
                            static_cast<uint32_t>(atoms.size()), atoms.data());
    }
    xcb_flush(c);
}

}  // namespace lv
