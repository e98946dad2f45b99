#include "FullScreenWatch.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Forms.h"

namespace lv {

struct TFullScreenWatch::TX {
    xcb_connection_t* C = nullptr;
    xcb_window_t Root = 0;
    xcb_atom_t ActiveAtom = 0, StateAtom = 0, FullAtom = 0, PidAtom = 0;
    xcb_window_t Watched = 0;  // the window whose state and geometry we listen to

    ~TX() {
        if (C) xcb_disconnect(C);
    }
    xcb_atom_t Atom(const char* Name) const {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(C, xcb_intern_atom(C, 0, static_cast<uint16_t>(std::strlen(Name)), Name), nullptr);
        if (!r) return XCB_ATOM_NONE;
        const xcb_atom_t a = r->atom;
        free(r);
        return a;
    }
    // The 32-bit values of a property (at most MAX of them).
    std::vector<uint32_t> Values(xcb_window_t W, xcb_atom_t Property, xcb_atom_t Type, uint32_t Max) const {
        std::vector<uint32_t> v;
        xcb_get_property_reply_t* r = xcb_get_property_reply(C, xcb_get_property(C, 0, W, Property, Type, 0, Max), nullptr);
        if (!r) return v;
        if (r->format == 32) {
            const int n = xcb_get_property_value_length(r) / 4;
            const auto* p = static_cast<const uint32_t*>(xcb_get_property_value(r));
            v.assign(p, p + n);
        }
        free(r);
        return v;
    }
    void Listen(xcb_window_t W, uint32_t Mask) const {
        xcb_change_window_attributes(C, W, XCB_CW_EVENT_MASK, &Mask);
    }
};

TFullScreenWatch::TFullScreenWatch(QObject* Parent) : QObject(Parent), FX(std::make_unique<TX>()) {
    int screen = 0;
    FX->C = xcb_connect(nullptr, &screen);
    if (!FX->C || xcb_connection_has_error(FX->C)) {
        FX.reset();
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(FX->C));
    for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        FX.reset();
        return;
    }
    FX->Root = it.data->root;
    FScreen = QRect(0, 0, it.data->width_in_pixels, it.data->height_in_pixels);
    FX->ActiveAtom = FX->Atom("_NET_ACTIVE_WINDOW");
    FX->StateAtom = FX->Atom("_NET_WM_STATE");
    FX->FullAtom = FX->Atom("_NET_WM_STATE_FULLSCREEN");
    FX->PidAtom = FX->Atom("_NET_WM_PID");
    // The root tells us when another window becomes the active one; this
    // connection is ours alone, so its event masks touch no one else's.
    FX->Listen(FX->Root, XCB_EVENT_MASK_PROPERTY_CHANGE);
    xcb_flush(FX->C);
    FNotifier = new QSocketNotifier(xcb_get_file_descriptor(FX->C), QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] { Drain(); });
    Recheck();
    Drain();
}

TFullScreenWatch::~TFullScreenWatch() = default;

bool TFullScreenWatch::Available() const { return FX != nullptr; }

QRect TFullScreenWatch::NativeRect(const QScreen* Screen) {
    if (!Screen) return QRect();
    // A screen keeps its top left corner in the server's pixels and scales
    // its size by its ratio.
    const QRect g = Screen->geometry();
    const qreal r = Screen->devicePixelRatio();
    return QRect(g.topLeft(), QSize(qRound(g.width() * r), qRound(g.height() * r)));
}

void TFullScreenWatch::SetScreenRect(const QRect& Rect) {
    FScreen = Rect;
    if (FX) Recheck();
}

void TFullScreenWatch::Drain() {
    if (!FX) return;
    for (;;) {
        bool dirty = false;
        while (xcb_generic_event_t* ev = xcb_poll_for_event(FX->C)) {
            dirty |= Handle(ev);
            free(ev);
        }
        if (xcb_connection_has_error(FX->C)) {
            // The server went away: nothing is in front any more.
            FNotifier->setEnabled(false);
            FX.reset();
            if (FFullScreen) {
                FFullScreen = false;
                if (OnChange) Guarded([this] { OnChange(false); });
                emit Changed(false);
            }
            return;
        }
        if (!dirty) return;
        // A recheck waits for replies, which may bring more events along.
        Recheck();
    }
}

bool TFullScreenWatch::Handle(const void* Event) {
    const auto* ev = static_cast<const xcb_generic_event_t*>(Event);
    switch (ev->response_type & 0x7F) {
        case XCB_PROPERTY_NOTIFY: {
            const auto* p = static_cast<const xcb_property_notify_event_t*>(Event);
            return (p->window == FX->Root && p->atom == FX->ActiveAtom) ||
                   (p->window == FX->Watched && p->atom == FX->StateAtom);
        }
        case XCB_CONFIGURE_NOTIFY:
            return static_cast<const xcb_configure_notify_event_t*>(Event)->window == FX->Watched;
        case XCB_DESTROY_NOTIFY:
            return static_cast<const xcb_destroy_notify_event_t*>(Event)->window == FX->Watched;
        case XCB_UNMAP_NOTIFY:
            return static_cast<const xcb_unmap_notify_event_t*>(Event)->window == FX->Watched;
        default:
            return false;  // errors of requests about windows that are gone, and the rest
    }
}

bool TFullScreenWatch::Ours(uint32_t Window) const {
    for (QWindow* w : QGuiApplication::allWindows())
        if (w->handle() && static_cast<uint32_t>(w->winId()) == Window) return true;
    // A window of ours that Qt does not list (a native dialog) still carries
    // our process id.
    const std::vector<uint32_t> pid = FX->Values(Window, FX->PidAtom, XCB_ATOM_CARDINAL, 1);
    return pid.size() == 1 && pid[0] == static_cast<uint32_t>(getpid()) && qGuiApp &&
           QGuiApplication::platformName() == QLatin1String("xcb");
}

namespace {

// A window on the screen: a hidden (withdrawn or minimised) one may still
// be named active, and may keep its full-screen state, but covers nothing.
bool Viewable(xcb_connection_t* C, xcb_window_t W) {
    xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(C, xcb_get_window_attributes(C, W), nullptr);
    const bool v = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    free(a);
    return v;
}

}  // namespace

void TFullScreenWatch::Recheck() {
    const std::vector<uint32_t> active = FX->Values(FX->Root, FX->ActiveAtom, XCB_ATOM_WINDOW, 1);
    const xcb_window_t win = active.size() == 1 ? active[0] : 0;
    // Listen to the active window's state and geometry, and no longer to
    // the one before (which may be gone: the error is passed over). Asked
    // again each time, as the server hands the id of a window that is gone
    // to the next one made, which the window manager may name active anew.
    if (FX->Watched && win != FX->Watched) FX->Listen(FX->Watched, 0);
    FX->Watched = win;
    if (win) FX->Listen(win, XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    xcb_flush(FX->C);
    FActive = win;
    bool full = false;
    if (win && !Ours(win) && Viewable(FX->C, win)) {
        const std::vector<uint32_t> state = FX->Values(win, FX->StateAtom, XCB_ATOM_ATOM, 32);
        if (std::find(state.begin(), state.end(), FX->FullAtom) != state.end()) {
            xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(FX->C, xcb_get_geometry(FX->C, win), nullptr);
            xcb_translate_coordinates_reply_t* t =
                xcb_translate_coordinates_reply(FX->C, xcb_translate_coordinates(FX->C, win, FX->Root, 0, 0), nullptr);
            if (g && t) {
                const QRect r(t->dst_x, t->dst_y, g->width, g->height);
                const QRect covered = r.intersected(FScreen);
                const qint64 area = qint64(FScreen.width()) * FScreen.height();
                full = area > 0 && 2 * qint64(covered.width()) * covered.height() >= area;
            }
            free(g);
            free(t);
        }
    }
    if (full == FFullScreen) return;
    FFullScreen = full;
    if (OnChange) Guarded([this, full] { OnChange(full); });
    emit Changed(full);
}

}  // namespace lv
