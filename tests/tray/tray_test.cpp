// The tray component, its callback window and the notification area over
// Qt's tray icon: ids, the icon record, the click dispatch with its gates,
// and what the notification area makes of a click.
#include <gtest/gtest.h>

#include <QCursor>
#include <QMenu>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Dialogs.h"
#include "Forms.h"
#include "Messages.h"
#include "ShellTray.h"
#include "TaskTrayMini.h"
#include "WinUser.h"

using namespace lv;

namespace {

// Creates one application per process on first call and never deletes it. argc and argv are static
// so they outlive the application object they are passed to.
TApplication& App() {
    static int argc = 1;
    static char arg0[] = "tray_tests";
    static char* argv[] = {arg0, nullptr};
    static TApplication* app = new TApplication(argc, argv);
    return *app;
}

// A form: the owner a tray component needs.
struct TTestForm : QWidget, TComponent {
    // Both a QWidget and a TComponent, so it can own a tray component and parent its callback
    // window.
    TTestForm() : QWidget(nullptr), TComponent(nullptr) { setGeometry(100, 100, 121, 104); }
};

// Records what was sent to the shell, and answers yes.
struct TRecordingArea : TNotifyArea {
    struct TCall {
        uint32_t Message;
        NOTIFYICONDATAA Data;
    };
    std::vector<TCall> Calls;
    bool NotifyIcon(uint32_t Message, const NOTIFYICONDATAA& Data) override {
        Calls.push_back({Message, Data});
        return true;
    }
};

// One log for everything a dispatch does, in order.
std::vector<std::string>* gLog = nullptr;
// Does nothing when gLog is null, so a hook that fires outside a test's SetUp/TearDown span writes
// nowhere.
void Log(std::string s) {
    if (gLog) gLog->push_back(std::move(s));
}

class Tray : public ::testing::Test {
protected:
    // The application comes first because widgets need it. The log, notify area and hooks are
    // installed before the tray is made. The process-messages hook only logs, so a dispatch shows
    // where it would pump events without actually pumping them.
    void SetUp() override {
        App();
        gLog = &log;
        SetNotifyArea(&area);
        SetForegroundHook([](QWidget* w) { Log(std::string("foreground ") + (w ? w->objectName().toStdString() : "-")); });
        SetProcessMessagesHook([](void*) { Log("process"); }, nullptr);
        form = std::make_unique<TTestForm>();
        form->setObjectName("form");
        tray = new TTaskTrayMini(form.get());
    }
    // Resetting the form also destroys the tray it owns. The process-messages hook is restored to
    // real event processing rather than cleared.
    void TearDown() override {
        form.reset();
        SetNotifyArea(nullptr);
        SetForegroundHook(nullptr);
        SetProcessMessagesHook([](void*) { TApplication::ProcessMessages(); }, nullptr);
        gLog = nullptr;
    }
    // The shell's callback for TRAY's icon, as it arrives at the window.
    void Callback(uint32_t Mouse, uint32_t Id = 0) {
        // An Id of 0 stands for the tray's own id, so a message with id 0 must be sent with
        // SendMessageA directly.
        SendMessageA(TrayCallbackWindow()->Handle(), WM_TASKTRAY, Id ? Id : static_cast<uint32_t>(tray->TrayId()),
                     static_cast<LPARAM>(Mouse));
    }
    // Formats one log line from the sender's id, button, shift and position. The id is -1 when the
    // sender is not a TTaskTrayMini. Name is captured as a pointer, so it must outlive the
    // handler; string literals do.
    static TMouseEvent Logger(const char* Name) {
        return [Name](TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y) {
            auto* t = dynamic_cast<TTaskTrayMini*>(Sender);
            Log(std::string(Name) + " id=" + std::to_string(t ? t->TrayId() : -1) +
                " button=" + std::to_string(static_cast<int>(Button)) + " shift=" + std::to_string(Shift) +
                " at " + std::to_string(X) + "," + std::to_string(Y));
        };
    }
    void AssignAll() {
        tray->OnMouseDown = Logger("down");
        tray->OnMouseUp = Logger("up");
        tray->OnMMouseDown = Logger("mdown");
        tray->OnMMouseUp = Logger("mup");
    }
    std::string Id() const { return std::to_string(tray->TrayId()); }

    std::vector<std::string> log;
    TRecordingArea area;
    std::unique_ptr<TTestForm> form;
    TTaskTrayMini* tray = nullptr;  // owned by the form
};

using Log_ = std::vector<std::string>;

}  // namespace

// ---------------------------------------------------------------------------
// Ids

TEST(TrayIds, TheFirstOfAProcessIsOneAndIdsOfDestroyedComponentsAreNotGivenAgain) {
    // A fresh process, so that no other test's components count.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in a child process so the id counter starts fresh. Trace: a gets 1 and is deleted; b
    // gets 2 and c gets 3; b is deleted; d gets 4. So "1 3 4" shows freed ids are not reused.
    EXPECT_EXIT(
        {
            App();
            TTestForm f;
            auto* a = new TTaskTrayMini(&f);
            const int first = a->TrayId();
            delete a;
            auto* b = new TTaskTrayMini(&f);
            auto* c = new TTaskTrayMini(&f);
            delete b;
            auto* d = new TTaskTrayMini(&f);
            std::fprintf(stderr, "ids %d %d %d\n", first, c->TrayId(), d->TrayId());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "ids 1 3 4");
}

// The new component's id is one above the deleted one's. The registry keeps the old entry with a
// null object, in the order the ids were given.
TEST_F(Tray, IdsFollowTheHighestGivenAndTheRegistryKeepsEveryId) {
    const int first = tray->TrayId();
    delete tray;
    tray = new TTaskTrayMini(form.get());
    EXPECT_EQ(tray->TrayId(), first + 1);
    const TStringList& reg = TrayRegistry();
    ASSERT_GE(reg.Count(), 2);
    EXPECT_EQ(reg.Strings(reg.Count() - 1), Id());
    EXPECT_EQ(reg.Objects(reg.Count() - 1), tray);
    // The destroyed component's entry stays, with no component behind it.
    EXPECT_EQ(reg.Strings(reg.Count() - 2), std::to_string(first));
    EXPECT_EQ(reg.Objects(reg.Count() - 2), nullptr);
}

// The shared window is a hidden, zero-sized child of the first owner. A component on another form
// gets a different id but the same window.
TEST_F(Tray, AllComponentsShareOneCallbackWindowChildOfTheFirstOwner) {
    TMyCallback* w = TrayCallbackWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->parentWidget(), form.get());
    EXPECT_EQ(w->Owner(), form.get());
    EXPECT_EQ(w->size(), QSize(0, 0));
    EXPECT_FALSE(w->isVisible());
    TTestForm other;
    auto* second = new TTaskTrayMini(&other);
    EXPECT_EQ(TrayCallbackWindow(), w);
    EXPECT_NE(second->TrayId(), tray->TrayId());
}

// Destroying the first form takes the callback window with it. The survivor's next SetIcon makes a
// new window under its own form and sends that handle to the shell.
TEST_F(Tray, TheCallbackWindowGoesWithItsFormAndComesBackForTheNextComponent) {
    TTestForm other;
    auto* survivor = new TTaskTrayMini(&other);
    TIcon icon(QIcon(QPixmap(16, 16)));
    form.reset();  // the first owner, and with it the callback window
    EXPECT_EQ(TrayCallbackWindow(), nullptr);
    // The survivor's next call makes a new window, child of its own form.
    survivor->SetIcon(TrayModify, icon, "x");
    ASSERT_NE(TrayCallbackWindow(), nullptr);
    EXPECT_EQ(TrayCallbackWindow()->parentWidget(), &other);
    EXPECT_EQ(area.Calls.back().Data.hWnd, TrayCallbackWindow()->Handle());
    survivor->OnMouseDown = Logger("down");
    SendMessageA(TrayCallbackWindow()->Handle(), WM_TASKTRAY, static_cast<WPARAM>(survivor->TrayId()),
                 WM_LBUTTONDOWN);
    // The three entries are the foreground line, the down event and the process line, so a click
    // through the new window dispatches as before.
    EXPECT_EQ(log.size(), 3u);
}

TEST_F(Tray, AnOwnerThatIsNoFormIsRefused) {
    TComponent plain(nullptr);
    // form is reset first because an existing callback window would be reused. The owner is
    // checked only when a new window must be made.
    EXPECT_THROW(
        {
            form.reset();  // so that the next component must make the window
            new TTaskTrayMini(&plain);
        },
        EInvalidOperation);
    // The refused component leaves nothing behind in the plain owner.
    EXPECT_EQ(plain.ComponentCount(), 0);
}

// ---------------------------------------------------------------------------
// The icon record

TEST_F(Tray, SetIconFillsTheRecordAndSendsByMode) {
    // Modes 0 to 2 send add, modify and delete. Every other mode sends nothing, yet the record is
    // still refilled with the same fields.
    TIcon icon(QIcon(QPixmap(16, 16)));
    struct Case {
        uint8_t Mode;
        bool Sends;
        uint32_t Message;
    };
    const Case cases[] = {{0, true, NIM_ADD}, {1, true, NIM_MODIFY}, {2, true, NIM_DELETE},
                          {3, false, 0},      {4, false, 0},         {255, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.Mode));
        area.Calls.clear();
        const std::string tip = "tip " + std::to_string(c.Mode);
        tray->SetIcon(c.Mode, icon, tip);
        // The record is refilled whatever the mode.
        const NOTIFYICONDATAA& d = tray->IconData();
        EXPECT_EQ(d.cbSize, 88u);
        EXPECT_EQ(d.hWnd, TrayCallbackWindow()->Handle());
        EXPECT_NE(d.hWnd, 0u);
        EXPECT_EQ(d.uID, static_cast<uint32_t>(tray->TrayId()));
        EXPECT_EQ(d.uFlags, 7u);
        EXPECT_EQ(d.uCallbackMessage, 1125u);
        EXPECT_EQ(d.hIcon, icon.Handle());
        EXPECT_STREQ(d.szTip, tip.c_str());
        if (!c.Sends) {
            EXPECT_TRUE(area.Calls.empty());
            continue;
        }
        ASSERT_EQ(area.Calls.size(), 1u);
        EXPECT_EQ(area.Calls[0].Message, c.Message);
        // The data sent to the shell is the stored record itself, byte for byte, tip tail
        // included.
        EXPECT_EQ(std::memcmp(&area.Calls[0].Data, &d, sizeof d), 0);
    }
}

// Before any SetIcon the record already holds the fixed fields, but no window handle and an empty
// tip.
TEST_F(Tray, TheRecordBeforeAnySetIconHoldsSizeIdAndMessage) {
    const NOTIFYICONDATAA& d = tray->IconData();
    EXPECT_EQ(d.cbSize, 88u);
    EXPECT_EQ(d.uID, static_cast<uint32_t>(tray->TrayId()));
    EXPECT_EQ(d.uCallbackMessage, 1125u);
    EXPECT_EQ(d.hWnd, 0u);
    EXPECT_EQ(d.szTip[0], '\0');
}

// The tip field holds 63 bytes plus its terminating zero, and a cut never splits a UTF-8
// character. For example, 22 kana are 66 bytes and keep 21 (63 bytes). "x" plus 21 kana is 64
// bytes and keeps "x" plus 20 kana (61 bytes), because the 21st kana would end at byte 64.
TEST_F(Tray, TheTipIsCutToSixtyThreeBytesAndNeverInsideACharacter) {
    const std::string a70(70, 'a');
    const std::string kana = "あ";  // three bytes
    std::string kana21, kana22;
    for (int i = 0; i < 21; ++i) kana21 += kana;
    kana22 = kana21 + kana;
    struct Case {
        const char* Name;
        std::string Tip;
        std::string Expected;
    };
    const Case cases[] = {
        {"70 bytes", a70, std::string(63, 'a')},
        {"63 bytes", std::string(63, 'b'), std::string(63, 'b')},
        {"64 bytes", std::string(64, 'c'), std::string(63, 'c')},
        {"21 kana, 63 bytes", kana21, kana21},
        {"22 kana, 66 bytes", kana22, kana21},
        {"one byte then 21 kana", "x" + kana21, "x" + kana21.substr(0, 60)},
        {"two bytes then 21 kana", "xy" + kana21, "xy" + kana21.substr(0, 60)},
        {"empty", "", ""},
        {"a zero byte ends it", std::string("Lum\0vista", 9), "Lum"},
        {"the program's", "Lumvista", "Lumvista"},
    };
    TIcon icon;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // CutTrayTip is checked on its own and again through SetIcon, so both give the same text.
        EXPECT_EQ(CutTrayTip(c.Tip), c.Expected);
        tray->SetIcon(TrayModify, icon, c.Tip);
        const char* tip = area.Calls.back().Data.szTip;
        EXPECT_EQ(std::string(tip), c.Expected);
        // Zero after the text, to the end of the field.
        for (size_t i = c.Expected.size(); i < 64; ++i) ASSERT_EQ(tip[i], '\0') << "byte " << i;
    }
}

// ---------------------------------------------------------------------------
// Dispatch

TEST_F(Tray, MouseMessagesRaiseTheirEventsAtTheCursorAfterTheForeground) {
    AssignAll();
    struct Case {
        uint32_t Mouse;
        const char* Event;  // with its button and shift
    };
    const Case cases[] = {
        {WM_LBUTTONDOWN, "down"}, {WM_LBUTTONUP, "up"}, {WM_MBUTTONDOWN, "mdown"}, {WM_MBUTTONUP, "mup"}};
    const char* expect[] = {"button=0 shift=8", "button=0 shift=8", "button=2 shift=32", "button=2 shift=32"};
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Event);
        log.clear();
        // A different position for each case. The expected position is read back from
        // QCursor::pos, because that is what the handler will see, whatever setPos achieved.
        QCursor::setPos(30 + k, 40 + 2 * k);
        const QPoint at = QCursor::pos();
        Callback(c.Mouse);
        EXPECT_EQ(log, (Log_{"foreground form",
                             std::string(c.Event) + " id=" + Id() + " " + expect[k] + " at " + std::to_string(at.x()) +
                                 "," + std::to_string(at.y()),
                             "process"}));
        // The window remembers which component it dispatched for last.
        EXPECT_EQ(TrayCallbackWindow()->CurrentTray, tray);
        ++k;
    }
}

// A closed gate stops everything, the foreground and process steps included, and so does a missing
// handler. Each case closes only its own gate, with every handler assigned, and reopens it before
// clearing the handler.
TEST_F(Tray, AGateClosedOrNoHandlerMeansNothingHappens) {
    struct Case {
        const char* Name;
        uint32_t Mouse;
        void (*Gate)(TTaskTrayMini&, bool);
        TMouseEvent& (*Event)(TTaskTrayMini&);
    };
    const Case cases[] = {
        {"left down", WM_LBUTTONDOWN, [](TTaskTrayMini& t, bool v) { t.SetEnableMouseDown(v); },
         [](TTaskTrayMini& t) -> TMouseEvent& { return t.OnMouseDown; }},
        {"left up", WM_LBUTTONUP, [](TTaskTrayMini& t, bool v) { t.SetEnableMouseUp(v); },
         [](TTaskTrayMini& t) -> TMouseEvent& { return t.OnMouseUp; }},
        {"middle down", WM_MBUTTONDOWN, [](TTaskTrayMini& t, bool v) { t.SetEnableMMouseDown(v); },
         [](TTaskTrayMini& t) -> TMouseEvent& { return t.OnMMouseDown; }},
        {"middle up", WM_MBUTTONUP, [](TTaskTrayMini& t, bool v) { t.SetEnableMMouseUp(v); },
         [](TTaskTrayMini& t) -> TMouseEvent& { return t.OnMMouseUp; }},
    };
    // All four gates start open.
    EXPECT_TRUE(tray->EnableMouseDown() && tray->EnableMouseUp() && tray->EnableMMouseDown() && tray->EnableMMouseUp());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Every handler assigned, only this one's gate closed.
        AssignAll();
        c.Gate(*tray, false);
        log.clear();
        Callback(c.Mouse);
        EXPECT_TRUE(log.empty());
        c.Gate(*tray, true);
        // Gate open, no handler.
        c.Event(*tray) = nullptr;
        Callback(c.Mouse);
        EXPECT_TRUE(log.empty());
    }
}

// No events are assigned in this test. The loop sends every other message, including the right
// press and two numbers with no mouse meaning. Only the right release opens the menu, after the
// foreground step and before processing, at the cursor.
TEST_F(Tray, OnlyTheRightReleaseOpensTheMenuAtTheCursor) {
    QMenu menu;
    menu.addAction("one");
    tray->SetPopupMenuR(&menu);
    // No events, as the main window has it; moves, double-clicks and the
    // right button's press do nothing either.
    for (uint32_t m : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MOUSEMOVE, WM_LBUTTONDBLCLK,
                       WM_RBUTTONDOWN, WM_RBUTTONDBLCLK, 0x209u, 0u}) {
        SCOPED_TRACE(m);
        Callback(m);
        EXPECT_TRUE(log.empty());
        EXPECT_FALSE(menu.isVisible());
    }
    QCursor::setPos(200, 150);
    const QPoint at = QCursor::pos();
    Callback(WM_RBUTTONUP);
    EXPECT_EQ(log, (Log_{"foreground form", "process"}));
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(menu.geometry().topLeft(), at);
    // Hidden so the open menu does not carry into later tests.
    menu.hide();
}

// Setting the menu and then clearing it leaves the component with no menu. The right release then
// does nothing at all.
TEST_F(Tray, WithoutAMenuTheRightReleaseDoesNothing) {
    QMenu menu;
    tray->SetPopupMenuR(&menu);
    tray->SetPopupMenuR(nullptr);
    Callback(WM_RBUTTONUP);
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(menu.isVisible());
}

// PopupMenuR follows the menu's lifetime: destroying the current menu clears it. A menu that was
// replaced earlier can be destroyed without touching the current one.
TEST_F(Tray, ADestroyedMenuIsForgotten) {
    auto menu = std::make_unique<QMenu>();
    tray->SetPopupMenuR(menu.get());
    EXPECT_EQ(tray->PopupMenuR(), menu.get());
    menu.reset();
    EXPECT_EQ(tray->PopupMenuR(), nullptr);
    Callback(WM_RBUTTONUP);
    EXPECT_TRUE(log.empty());
    // A menu given up earlier no longer reaches the component.
    auto first = std::make_unique<QMenu>();
    QMenu second;
    tray->SetPopupMenuR(first.get());
    tray->SetPopupMenuR(&second);
    first.reset();
    EXPECT_EQ(tray->PopupMenuR(), &second);
}

// Ids no component holds, and a different message number with a valid id, are ignored without
// changing CurrentTray.
TEST_F(Tray, UnknownIdsOtherMessagesAndDestroyedComponentsAreIgnored) {
    AssignAll();
    QMenu menu;
    menu.addAction("one");
    tray->SetPopupMenuR(&menu);
    TTaskTrayMini* before = TrayCallbackWindow()->CurrentTray;
    for (uint32_t id : {0u, 9999u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(id);
        SendMessageA(TrayCallbackWindow()->Handle(), WM_TASKTRAY, id, WM_LBUTTONDOWN);
        SendMessageA(TrayCallbackWindow()->Handle(), WM_TASKTRAY, id, WM_RBUTTONUP);
    }
    // Another message number with a good id.
    SendMessageA(TrayCallbackWindow()->Handle(), WM_TASKTRAY - 1, static_cast<WPARAM>(tray->TrayId()),
                 WM_LBUTTONDOWN);
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(menu.isVisible());
    EXPECT_EQ(TrayCallbackWindow()->CurrentTray, before);

    // The id of a destroyed component.
    const uint32_t gone = static_cast<uint32_t>(tray->TrayId());
    // This valid click sets CurrentTray first, so the test can see that deleting the component
    // clears it again.
    Callback(WM_LBUTTONUP);
    EXPECT_EQ(TrayCallbackWindow()->CurrentTray, tray);
    delete tray;
    tray = nullptr;
    EXPECT_EQ(TrayCallbackWindow()->CurrentTray, nullptr);
    log.clear();
    SendMessageA(TrayCallbackWindow()->Handle(), WM_TASKTRAY, gone, WM_LBUTTONDOWN);
    SendMessageA(TrayCallbackWindow()->Handle(), WM_TASKTRAY, gone, WM_RBUTTONUP);
    EXPECT_TRUE(log.empty());
}

// The process-messages hook now really processes events. So the message posted inside the first
// handler is dispatched before the first dispatch returns, and no "process" lines appear in the
// log.
TEST_F(Tray, EachComponentGetsItsOwnCallbacksAndACallbackInsideAnotherReadsItsOwnCursor) {
    TTestForm other;
    other.setObjectName("other");
    auto* second = new TTaskTrayMini(&other);
    second->OnMouseDown = Logger("second");
    // The first component's handler lets a waiting callback for the second
    // one through, from a new cursor position.
    SetProcessMessagesHook([](void*) { QCoreApplication::processEvents(); }, nullptr);
    // Logs first, then moves the cursor and posts a click for the second component. The second
    // event must report the new position, while the first one reported the position from before
    // the move.
    tray->OnMouseDown = [&](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
        Logger("first")(s, b, sh, x, y);
        QCursor::setPos(77, 66);
        PostMessageA(TrayCallbackWindow()->Handle(), WM_TASKTRAY, static_cast<WPARAM>(second->TrayId()),
                     WM_LBUTTONDOWN);
    };
    QCursor::setPos(11, 22);
    const QPoint first = QCursor::pos();
    Callback(WM_LBUTTONDOWN);
    const QPoint then = QCursor::pos();
    EXPECT_EQ(log, (Log_{"foreground form",
                         "first id=" + Id() + " button=0 shift=8 at " + std::to_string(first.x()) + "," +
                             std::to_string(first.y()),
                         "foreground other",
                         "second id=" + std::to_string(second->TrayId()) + " button=0 shift=8 at " +
                             std::to_string(then.x()) + "," + std::to_string(then.y())}));
    // The nested dispatch was the last one, so CurrentTray is left on the second component.
    EXPECT_EQ(TrayCallbackWindow()->CurrentTray, second);
}

// Sent directly, the handler's exception reaches the caller.
TEST_F(Tray, AnEventThatRaisesReachesTheErrorReportWhenPosted) {
    tray->OnMouseUp = [](TObject*, TMouseButton, TShiftState, int, int) { throw EInvalidOperation("boom"); };
    EXPECT_THROW(Callback(WM_LBUTTONUP), EInvalidOperation);
    // Posted as the shell does, it ends in the report, not in the event loop.
    struct Report : TDialogs {
        std::vector<std::string> Texts;
        int MessageBox(QWidget*, const std::string& Text, const std::string&, unsigned) override {
            Texts.push_back(Text);
            return IDOK;
        }
    } report;
    SetDialogs(&report);
    // Posted instead, the exception is caught during event processing and passed to the dialogs'
    // MessageBox, whose text gets a full stop added. Dialogs are reset afterwards so later tests
    // do not reach the local report.
    PostMessageA(TrayCallbackWindow()->Handle(), WM_TASKTRAY, static_cast<WPARAM>(tray->TrayId()), WM_LBUTTONUP);
    QCoreApplication::processEvents();
    SetDialogs(nullptr);
    EXPECT_EQ(report.Texts, std::vector<std::string>{"boom."});
}

// ---------------------------------------------------------------------------
// The notification area over Qt's tray icon

namespace {

// A window that records the messages it gets.
struct TMessageLog {
    QObject Object;
    std::vector<TMessage> Got;
    HWND Wnd = AllocateHWnd(&Object, [this](TMessage& m) { Got.push_back(m); });
};

// The record is zero-filled first, so strncpy with one byte less than the field always leaves a
// terminating zero.
NOTIFYICONDATAA Record(HWND Wnd, uint32_t Id, uint32_t Flags, const TIcon& Icon, const char* Tip) {
    NOTIFYICONDATAA d;
    std::memset(&d, 0, sizeof d);
    d.cbSize = sizeof d;
    d.hWnd = Wnd;
    d.uID = Id;
    d.uFlags = Flags;
    d.uCallbackMessage = WM_TASKTRAY;
    d.hIcon = Icon.Handle();
    std::strncpy(d.szTip, Tip, sizeof d.szTip - 1);
    return d;
}

}  // namespace

// Icons are keyed by window and id together: a second add for the same pair fails, but the same id
// on another window is a separate icon. Modify and delete of an absent pair fail, and so does an
// unknown message number.
TEST(NotifyArea, AddChangeAndDeleteAreKeyedByWindowAndId) {
    App();
    TQtNotifyArea shell([] { return true; });
    TMessageLog w1, w2;
    TIcon icon(QIcon(QPixmap(16, 16)));
    const auto all = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    NOTIFYICONDATAA a = Record(w1.Wnd, 1, all, icon, "Lumvista");
    EXPECT_TRUE(shell.NotifyIcon(NIM_ADD, a));
    EXPECT_FALSE(shell.NotifyIcon(NIM_ADD, a));  // already there
    // The same id on another window is another icon.
    NOTIFYICONDATAA b = Record(w2.Wnd, 1, all, icon, "other");
    EXPECT_TRUE(shell.NotifyIcon(NIM_ADD, b));
    EXPECT_EQ(shell.Count(), 2);
    ASSERT_NE(shell.TrayIcon(w1.Wnd, 1), nullptr);
    EXPECT_EQ(shell.TrayIcon(w1.Wnd, 1)->toolTip(), QStringLiteral("Lumvista"));
    EXPECT_FALSE(shell.TrayIcon(w1.Wnd, 1)->icon().isNull());
    EXPECT_EQ(shell.TrayIcon(w2.Wnd, 1)->toolTip(), QStringLiteral("other"));

    // A change keeps what its flags leave out.
    NOTIFYICONDATAA c = Record(w1.Wnd, 1, NIF_TIP, TIcon(), "スライド");
    // Only NIF_TIP is set, so the empty icon in this record does not replace the existing one.
    EXPECT_TRUE(shell.NotifyIcon(NIM_MODIFY, c));
    EXPECT_EQ(shell.TrayIcon(w1.Wnd, 1)->toolTip(), QString::fromUtf8("スライド"));
    EXPECT_FALSE(shell.TrayIcon(w1.Wnd, 1)->icon().isNull());
    NOTIFYICONDATAA missing = Record(w1.Wnd, 2, all, icon, "");
    EXPECT_FALSE(shell.NotifyIcon(NIM_MODIFY, missing));
    EXPECT_FALSE(shell.NotifyIcon(NIM_DELETE, missing));
    EXPECT_FALSE(shell.NotifyIcon(3, a));

    EXPECT_TRUE(shell.NotifyIcon(NIM_DELETE, a));
    EXPECT_EQ(shell.TrayIcon(w1.Wnd, 1), nullptr);
    EXPECT_FALSE(shell.NotifyIcon(NIM_DELETE, a));
    EXPECT_EQ(shell.Count(), 1);
}

// With no tray host the add reports false, yet the icon is kept, filled and shown, and it answers
// modify and delete normally.
TEST(NotifyArea, AddingFailsWithoutATrayHostOrAWindowButTheIconWaitsForAHost) {
    App();
    TIcon icon(QIcon(QPixmap(16, 16)));
    TMessageLog w;
    TQtNotifyArea noHost([] { return false; });
    NOTIFYICONDATAA d = Record(w.Wnd, 1, NIF_MESSAGE | NIF_ICON | NIF_TIP, icon, "Lumvista");
    EXPECT_FALSE(noHost.NotifyIcon(NIM_ADD, d));
    // The icon waits for a tray host to appear: it is kept, set and shown,
    // and can be changed and deleted like any other.
    EXPECT_EQ(noHost.Count(), 1);
    ASSERT_NE(noHost.TrayIcon(w.Wnd, 1), nullptr);
    EXPECT_TRUE(noHost.TrayIcon(w.Wnd, 1)->isVisible());
    EXPECT_EQ(noHost.TrayIcon(w.Wnd, 1)->toolTip(), QStringLiteral("Lumvista"));
    EXPECT_TRUE(noHost.NotifyIcon(NIM_MODIFY, Record(w.Wnd, 1, NIF_TIP, icon, "x")));
    EXPECT_TRUE(noHost.NotifyIcon(NIM_DELETE, d));
    EXPECT_EQ(noHost.Count(), 0);
    TQtNotifyArea host([] { return true; });
    // A handle 1000 past a live one, which the test takes to belong to no window. Adding it fails
    // even with a host, as does a null record.
    NOTIFYICONDATAA gone = Record(w.Wnd + 1000, 1, NIF_MESSAGE, icon, "");
    EXPECT_FALSE(host.NotifyIcon(NIM_ADD, gone));
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, nullptr));
}

// Each activation becomes the icon's callback message, carrying the id as WParam and a mouse
// message as LParam. A click yields a press and a release, a double-click yields its own pair, and
// Unknown yields nothing.
TEST(NotifyArea, ClicksBecomeTheCallbackMessagePostedToTheWindow) {
    App();
    TQtNotifyArea shell([] { return true; });
    TIcon icon(QIcon(QPixmap(16, 16)));
    TMessageLog w;
    ASSERT_TRUE(shell.NotifyIcon(NIM_ADD, Record(w.Wnd, 7, NIF_MESSAGE | NIF_ICON | NIF_TIP, icon, "t")));
    struct Case {
        QSystemTrayIcon::ActivationReason Reason;
        std::vector<int32_t> Mouse;
    };
    const Case cases[] = {
        {QSystemTrayIcon::Trigger, {WM_LBUTTONDOWN, WM_LBUTTONUP}},
        {QSystemTrayIcon::MiddleClick, {WM_MBUTTONDOWN, WM_MBUTTONUP}},
        {QSystemTrayIcon::Context, {WM_RBUTTONUP}},
        {QSystemTrayIcon::DoubleClick, {WM_LBUTTONDBLCLK, WM_LBUTTONUP}},
        {QSystemTrayIcon::Unknown, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Reason));
        w.Got.clear();
        // Nothing has arrived yet. The messages are posted, so they are delivered only by the
        // processEvents below.
        emit shell.TrayIcon(w.Wnd, 7)->activated(c.Reason);
        // Posted, as the shell does: nothing arrives before events are let through.
        EXPECT_TRUE(w.Got.empty());
        QCoreApplication::processEvents();
        std::vector<int32_t> mouse;
        for (const TMessage& m : w.Got) {
            EXPECT_EQ(m.Msg, WM_TASKTRAY);
            EXPECT_EQ(m.WParam, 7u);
            mouse.push_back(m.LParam);
        }
        EXPECT_EQ(mouse, c.Mouse);
    }
    // Without a callback message the window hears nothing.
    ASSERT_TRUE(shell.NotifyIcon(NIM_ADD, Record(w.Wnd, 8, NIF_ICON, icon, "")));
    w.Got.clear();
    emit shell.TrayIcon(w.Wnd, 8)->activated(QSystemTrayIcon::Trigger);
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.Got.empty());
}

// Deleting the window removes its icons and leaves the other window's icon. The click posted
// before the deletion is then dropped, and messages to the dead handle report 0 and false.
TEST(NotifyArea, AWindowThatGoesTakesItsIconsAndItsWaitingMessages) {
    App();
    TQtNotifyArea shell([] { return true; });
    TIcon icon(QIcon(QPixmap(16, 16)));
    auto w = std::make_unique<TMessageLog>();
    TMessageLog keep;
    const HWND wnd = w->Wnd;
    ASSERT_TRUE(shell.NotifyIcon(NIM_ADD, Record(wnd, 1, NIF_MESSAGE | NIF_ICON, icon, "")));
    ASSERT_TRUE(shell.NotifyIcon(NIM_ADD, Record(keep.Wnd, 1, NIF_MESSAGE | NIF_ICON, icon, "")));
    emit shell.TrayIcon(wnd, 1)->activated(QSystemTrayIcon::Trigger);
    w.reset();
    EXPECT_FALSE(IsWindow(wnd));
    EXPECT_EQ(shell.TrayIcon(wnd, 1), nullptr);
    EXPECT_NE(shell.TrayIcon(keep.Wnd, 1), nullptr);
    QCoreApplication::processEvents();  // the posted clicks find no window
    EXPECT_EQ(SendMessageA(wnd, WM_TASKTRAY, 1, WM_LBUTTONDOWN), 0);
    EXPECT_FALSE(PostMessageA(wnd, WM_TASKTRAY, 1, WM_LBUTTONDOWN));
}

// An icon handle stays the same while its TIcon lives and finds nothing once it is gone, as does
// handle 0. A window handle maps back to its object until it is freed.
TEST(WindowHandles, HandlesAreNeverZeroAndAFreedIconHandleShowsNothing) {
    App();
    QIcon picture(QPixmap(8, 8));
    HICON h = 0;
    {
        TIcon icon(picture);
        h = icon.Handle();
        EXPECT_NE(h, 0u);
        EXPECT_EQ(icon.Handle(), h);
        EXPECT_FALSE(IconOfHandle(h).isNull());
    }
    EXPECT_TRUE(IconOfHandle(h).isNull());
    EXPECT_TRUE(IconOfHandle(0).isNull());
    QObject o;
    const HWND w = AllocateHWnd(&o, {});
    EXPECT_NE(w, 0u);
    EXPECT_TRUE(IsWindow(w));
    EXPECT_EQ(WindowObject(w), &o);
    DeallocateHWnd(w);
    EXPECT_FALSE(IsWindow(w));
    EXPECT_FALSE(IsWindow(0));
}
