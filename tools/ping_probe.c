// Taken from the team's shared tools; kept here so the tests build it.
// Measures how long a window's GUI thread stays deaf: sends _NET_WM_PING to the window every
// PERIOD ms for SECONDS and times each reply (the toolkit answers from its event loop).
// Usage: ping_probe WINDOW_ID SECONDS [PERIOD_MS]. Prints: sent, answered, max ms, p99 ms,
// and the count of replies slower than 100 ms and 250 ms. A ping with no answer at the end
// counts as its age. Build: cc -O2 -o ping_probe ping_probe.c -lX11 (libx11-dev).
// Find the window with: xdotool search --pid PID, the one whose WM_PROTOCOLS (xprop) lists _NET_WM_PING.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_ms(void) {
    struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}
static int cmp(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b; return (x > y) - (x < y);
}

int main(int argc, char** argv) {
    if (argc < 3) { fprintf(stderr, "usage: ping_probe WINDOW SECONDS [PERIOD_MS]\n"); return 2; }
    Window w = strtoul(argv[1], 0, 0);
    double secs = atof(argv[2]), period = argc > 3 ? atof(argv[3]) : 20;
    Display* d = XOpenDisplay(0);
    if (!d) { fprintf(stderr, "no display\n"); return 2; }
    Window root = DefaultRootWindow(d);
    XSelectInput(d, root, StructureNotifyMask | SubstructureNotifyMask);  // Qt replies to the root with StructureNotify
    Atom proto = XInternAtom(d, "WM_PROTOCOLS", False), ping = XInternAtom(d, "_NET_WM_PING", False);
    int cap = (int)(secs * 1000 / period) + 16, sent = 0, got = 0;
    double* at = calloc(cap, sizeof *at); double* lat = calloc(cap, sizeof *lat);
    char* done = calloc(cap, 1);
    double start = now_ms(), next = start;
    while (now_ms() - start < secs * 1000) {
        double t = now_ms();
        if (t >= next && sent < cap) {
            XEvent e; memset(&e, 0, sizeof e);
            e.xclient.type = ClientMessage; e.xclient.window = w; e.xclient.message_type = proto;
            e.xclient.format = 32; e.xclient.data.l[0] = ping; e.xclient.data.l[1] = 1000 + sent;
            e.xclient.data.l[2] = w;
            XSendEvent(d, w, False, NoEventMask, &e); XFlush(d);
            at[sent++] = t; next += period;
        }
        struct pollfd p = {ConnectionNumber(d), POLLIN, 0};
        double wait = next - now_ms(); poll(&p, 1, wait > 0 ? (int)wait + 1 : 0);
        while (XPending(d)) {
            XEvent e; XNextEvent(d, &e);
            if (e.type == ClientMessage && (Atom)e.xclient.data.l[0] == ping) {
                long k = e.xclient.data.l[1] - 1000;
                if (k >= 0 && k < sent && !done[k]) { done[k] = 1; lat[got++] = now_ms() - at[k]; }
            }
        }
    }
    double end = now_ms(); int n = got;
    for (int k = 0; k < sent; k++) if (!done[k]) lat[n++] = end - at[k];
    qsort(lat, n, sizeof *lat, cmp);
    int over100 = 0, over250 = 0;
    for (int k = 0; k < n; k++) { over100 += lat[k] > 100; over250 += lat[k] > 250; }
    printf("sent %d answered %d max_ms %.0f p99_ms %.0f over100 %d over250 %d\n", sent, got,
           n ? lat[n - 1] : 0, n ? lat[(int)(n * 0.99)] : 0, over100, over250);
    return 0;
}
