/*
 * Sets EWMH window states on X11 through xcb, using the X connection that Qt already holds. A
 * mapped window's state is changed by a client message sent to the root window for the window
 * manager to act on. An unmapped window's state is changed by rewriting its _NET_WM_STATE
 * property, which the window manager reads when the window is mapped. Each setter interns its
 * atoms, gives up when the program is not on X11 or an atom is missing, and flushes so the
 * requests go out at once. LeftButtonDown asks the server for the pointer state directly.
 */
#include "X11Window.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstring>
#include <vector>

namespace lv {

namespace {

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    // Passing 0 for only_if_exists creates the atom if the server lacks it; a failed reply gives
    // XCB_ATOM_NONE, which callers take as a reason to stop.
    xcb_intern_atom_cookie_t ck = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, ck, nullptr);
    if (!r) return XCB_ATOM_NONE;
    xcb_atom_t a = r->atom;
    // xcb replies are allocated with malloc and belong to the caller.
    free(r);
    return a;
}

// The X connection, or nullptr when the program does not run on X11.
xcb_connection_t* X11Connection(QWidget* Top) {
    // qGuiApp is null without a GUI application, and the platform named "xcb" is Qt's X11 backend.
    if (!qGuiApp || !Top || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The window's _NET_WM_STATE atoms as they stand.
std::vector<xcb_atom_t> StateAtoms(xcb_connection_t* c, xcb_window_t win, xcb_atom_t state) {
    std::vector<xcb_atom_t> atoms;
    // The length is counted in 32-bit units, so at most 64 atoms are read.
    xcb_get_property_cookie_t gc = xcb_get_property(c, 0, win, state, XCB_ATOM_ATOM, 0, 64);
    if (xcb_get_property_reply_t* r = xcb_get_property_reply(c, gc, nullptr)) {
        // The value length is in bytes; for example, 12 bytes give 3 atoms.
        int n = xcb_get_property_value_length(r) / static_cast<int>(sizeof(xcb_atom_t));
        auto* v = static_cast<xcb_atom_t*>(xcb_get_property_value(r));
        atoms.assign(v, v + n);
        free(r);
    }
    return atoms;
}

void SetStateAtoms(xcb_connection_t* c, xcb_window_t win, xcb_atom_t state, const std::vector<xcb_atom_t>& atoms) {
    // Replace mode rewrites the whole list, which is why callers read the current atoms first and
    // pass them back.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, state, XCB_ATOM_ATOM, 32, static_cast<uint32_t>(atoms.size()),
                        atoms.data());
}

// Asks the window manager to add (or remove) ATOM of a mapped window's state:
// a mapped window's state belongs to it.
void RequestState(xcb_connection_t* c, xcb_window_t win, xcb_atom_t state, xcb_atom_t atom, bool Add) {
    xcb_client_message_event_t ev;
    std::memset(&ev, 0, sizeof ev);
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = win;
    ev.type = state;
    ev.data.data32[0] = Add ? 1 : 0;  // _NET_WM_STATE_ADD or _REMOVE
    ev.data.data32[1] = atom;
    ev.data.data32[2] = 0;
    ev.data.data32[3] = 1;  // from a normal application
    // The request goes to the first screen's root window, where a window manager listens for
    // substructure redirects.
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
}

}  // namespace

void SetSkipTaskbar(QWidget* Top) {
    xcb_connection_t* c = X11Connection(Top);
    if (!c) return;
    // winId creates the native window if it does not exist yet, so the property can be set before
    // the first show.
    const auto win = static_cast<xcb_window_t>(Top->winId());
    const xcb_atom_t state = Atom(c, "_NET_WM_STATE");
    const xcb_atom_t skip = Atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skip == XCB_ATOM_NONE) return;

    // 1. The property, keeping the states already there.
    std::vector<xcb_atom_t> atoms = StateAtoms(c, win, state);
    // The atom is added only when absent, so repeated calls do not list it twice.
    if (std::find(atoms.begin(), atoms.end(), skip) == atoms.end()) {
        atoms.push_back(skip);
        SetStateAtoms(c, win, state, atoms);
    }
    // 2. The request to the window manager for a mapped window.
    if (Top->isVisible()) RequestState(c, win, state, skip, true);
    xcb_flush(c);
}

void SetStayOnTop(QWidget* Top, bool OnTop) {
    xcb_connection_t* c = X11Connection(Top);
    if (!c) return;
    const auto win = static_cast<xcb_window_t>(Top->winId());
    const xcb_atom_t state = Atom(c, "_NET_WM_STATE");
    const xcb_atom_t above = Atom(c, "_NET_WM_STATE_ABOVE");
    if (state == XCB_ATOM_NONE || above == XCB_ATOM_NONE) return;

    if (Top->isVisible()) {
        RequestState(c, win, state, above, OnTop);
    } else {
        std::vector<xcb_atom_t> atoms = StateAtoms(c, win, state);
        // Erasing before the push keeps a single copy when turning on, and removes every copy when
        // turning off.
        std::erase(atoms, above);
        if (OnTop) atoms.push_back(above);
        SetStateAtoms(c, win, state, atoms);
    }
    // xcb buffers requests, and without a flush they could wait until the next round trip.
    xcb_flush(c);
}

bool LeftButtonDown() {
    xcb_connection_t* c = nullptr;
    if (qGuiApp && QGuiApplication::platformName() == QLatin1String("xcb"))
        if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) c = x11->connection();
    // Off X11, this is the button state from the last mouse event Qt received.
    if (!c) return QGuiApplication::mouseButtons().testFlag(Qt::LeftButton);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // The query on the root window reports the button mask wherever the pointer is, even while the
    // window manager holds a grab.
    xcb_query_pointer_reply_t* r = xcb_query_pointer_reply(c, xcb_query_pointer(c, screen->root), nullptr);
    if (!r) return false;
    const bool down = (r->mask & XCB_BUTTON_MASK_1) != 0;
    free(r);
    return down;
}

}  // namespace lv
