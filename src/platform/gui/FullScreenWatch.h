// Whether another program's full-screen window is in front on a screen (a
// film, a game, a presentation), so the slideshow can step aside while it
// lasts. On X11: the window manager names the active window on the root
// window (_NET_ACTIVE_WINDOW) and says in the window's state whether it is
// full screen (_NET_WM_STATE_FULLSCREEN). The watch listens for changes of
// those properties (and of the active window's geometry) on a connection
// of its own; it never polls. Our own windows never count.
#pragma once

#include <QObject>
#include <QRect>
#include <cstdint>
#include <functional>
#include <memory>

class QScreen;
class QSocketNotifier;

namespace lv {

class TFullScreenWatch : public QObject {
    Q_OBJECT
public:
    // Connects to the X server of DISPLAY; without one the watch is idle and
    // FullScreen() stays false.
    explicit TFullScreenWatch(QObject* Parent = nullptr);
    ~TFullScreenWatch() override;

    // Whether an X server is watched.
    bool Available() const;
    // The screen to watch, in the X server's pixels. A window counts when
    // it covers at least half of it.
    void SetScreenRect(const QRect& Rect);
    QRect ScreenRect() const { return FScreen; }
    // A Qt screen's rectangle in the X server's pixels.
    static QRect NativeRect(const QScreen* Screen);

    // The active window is another program's full-screen window on the
    // screen.
    bool FullScreen() const { return FFullScreen; }
    // The X id of the active window as last seen (0: none).
    uint32_t ActiveWindow() const { return FActive; }

    // Called with the new value whenever FullScreen() changes (as is the
    // signal below).
    std::function<void(bool)> OnChange;

signals:
    void Changed(bool FullScreen);

private:
    struct TX;
    void Drain();
    bool Handle(const void* Event);
    void Recheck();
    bool Ours(uint32_t Window) const;

    std::unique_ptr<TX> FX;
    QSocketNotifier* FNotifier = nullptr;
    QRect FScreen;
    uint32_t FActive = 0;
    bool FFullScreen = false;
};

}  // namespace lv
