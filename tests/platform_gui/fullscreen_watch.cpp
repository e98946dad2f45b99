// The full-screen watch on a real X server with a window manager (openbox):
// another program's window goes full screen and back, ends, or stands on
// another screen; our own full-screen window does not count.
// Run by with_window_manager.sh, which provides the display.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QWidget>
#include <memory>
#include <vector>

#include "FullScreenWatch.h"

using namespace lv;

namespace {

void App() {
    static int argc = 1;
    static char arg0[] = "fullscreen_tests";
    static char* argv[] = {arg0, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

template <class F>
bool WaitFor(F Done, int Ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!Done()) {
        if (t.elapsed() > Ms) return false;
        QTest::qWait(20);
    }
    return true;
}

// The helper program: another client of the X server.
struct THelper {
    QProcess P;
    uint32_t Window = 0;
    THelper() {
        P.start(QStringLiteral(LUMVISTA_FULLSCREEN_HELPER), QStringList{});
        EXPECT_TRUE(P.waitForStarted(5000));
        EXPECT_TRUE(WaitFor([this] { return P.canReadLine(); }));
        const QByteArray l = P.readLine().trimmed();
        EXPECT_TRUE(l.startsWith("ready "));
        Window = l.mid(6).toUInt();
    }
    ~THelper() {
        if (P.state() != QProcess::NotRunning) {
            P.write("quit\n");
            if (!P.waitForFinished(3000)) P.kill();
            P.waitForFinished(3000);
        }
    }
    void Say(const char* Word) {
        P.write(Word);
        P.write("\n");
        P.waitForBytesWritten(1000);
    }
};

struct TRecord {
    std::vector<bool> Signals, Callbacks;
    explicit TRecord(TFullScreenWatch& W) {
        QObject::connect(&W, &TFullScreenWatch::Changed, [this](bool f) { Signals.push_back(f); });
        W.OnChange = [this](bool f) { Callbacks.push_back(f); };
    }
};

}  // namespace

TEST(FullScreenWatch, AnotherProgramGoingFullScreenAndBack) {
    App();
    TFullScreenWatch watch;
    ASSERT_TRUE(watch.Available());
    TRecord rec(watch);
    THelper h;
    // Shown and made active by the window manager: not full screen.
    ASSERT_TRUE(WaitFor([&] { return watch.ActiveWindow() == h.Window; })) << watch.ActiveWindow();
    EXPECT_FALSE(watch.FullScreen());
    h.Say("full");
    ASSERT_TRUE(WaitFor([&] { return watch.FullScreen(); }));
    h.Say("normal");
    ASSERT_TRUE(WaitFor([&] { return !watch.FullScreen(); }));
    h.Say("full");
    ASSERT_TRUE(WaitFor([&] { return watch.FullScreen(); }));
    // It ends while full screen: the show may come back.
    h.Say("quit");
    ASSERT_TRUE(WaitFor([&] { return !watch.FullScreen(); }));
    EXPECT_EQ(rec.Signals, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(rec.Callbacks, rec.Signals);
}

TEST(FullScreenWatch, OnlyTheWatchedScreenCounts) {
    App();
    TFullScreenWatch watch;
    const QRect whole = watch.ScreenRect();
    ASSERT_FALSE(whole.isEmpty());
    // A screen beside this one (a second monitor): the window on the first
    // does not cover it.
    watch.SetScreenRect(QRect(whole.right() + 1, 0, 1280, 1024));
    THelper h;
    ASSERT_TRUE(WaitFor([&] { return watch.ActiveWindow() == h.Window; }));
    h.Say("full");
    QTest::qWait(700);
    EXPECT_FALSE(watch.FullScreen());
    // Told that its screen is this one after all, the watch sees it at once.
    watch.SetScreenRect(whole);
    EXPECT_TRUE(watch.FullScreen());
    // Hidden while full screen: no longer in front.
    h.Say("hide");
    ASSERT_TRUE(WaitFor([&] { return !watch.FullScreen(); }));
}

TEST(FullScreenWatch, OurOwnFullScreenWindowDoesNotCount) {
    App();
    TFullScreenWatch watch;
    TRecord rec(watch);
    QWidget ours;
    ours.showFullScreen();
    ours.activateWindow();
    ASSERT_TRUE(WaitFor([&] { return watch.ActiveWindow() == static_cast<uint32_t>(ours.winId()); }));
    QTest::qWait(300);
    EXPECT_FALSE(watch.FullScreen());
    EXPECT_TRUE(rec.Signals.empty());
}
