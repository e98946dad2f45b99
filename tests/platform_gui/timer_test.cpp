// TTimer's rules and the standard error report.
#include <gtest/gtest.h>

#include <QTest>

#include "Dialogs.h"
#include "ExtCtrls.h"
#include "Forms.h"

using namespace lv;

namespace {

// One TApplication is shared by every test and made on first call. argc and argv are static so
// they outlive it.
TApplication& App() {
    static int argc = 1;
    static char arg0[] = "platform_gui_tests";
    static char* argv[] = {arg0, nullptr};
    static TApplication* app = new TApplication(argc, argv);
    return *app;
}

// Takes the message box's place: it records each text and caption and answers IDOK at once, so
// nothing waits for a user.
struct Recorder : TDialogs {
    std::vector<std::string> Texts, Captions;
    int MessageBox(QWidget*, const std::string& Text, const std::string& Caption, unsigned) override {
        Texts.push_back(Text);
        Captions.push_back(Caption);
        return IDOK;
    }
};

}  // namespace

TEST(Timer, PeriodZeroNeverTicksAndOnlyANewPeriodRestartsTheCount) {
    App();
    TTimer t(nullptr);
    int ticks = 0;
    t.OnTimer = [&](TObject*) { ++ticks; };
    t.SetInterval(0);
    EXPECT_FALSE(t.Active());
    QTest::qWait(50);
    EXPECT_EQ(ticks, 0);

    t.SetInterval(600);
    ASSERT_TRUE(t.Active());
    QTest::qWait(200);
    // After about 200 of 600 ms, at most 450 should remain, which leaves slack for a slow wait.
    const int left = t.RemainingMs();
    EXPECT_LE(left, 450);
    t.SetInterval(600);  // the same value: the count goes on
    EXPECT_LE(t.RemainingMs(), left);
    t.SetInterval(900);  // a new value: the count starts again
    EXPECT_GT(t.RemainingMs(), 800);

    t.SetEnabled(false);
    EXPECT_FALSE(t.Active());
    // Setting an interval while the timer is disabled must not start it.
    t.SetInterval(20);
    QTest::qWait(60);
    EXPECT_EQ(ticks, 0);
    t.SetEnabled(true);
    QTest::qWait(200);
    EXPECT_GT(ticks, 0);
}

TEST(Application, UncaughtErrorsReachTheStandardReport) {
    Recorder rec;
    SetDialogs(&rec);
    App().Title = "Lumvista";
    TTimer t(nullptr);
    t.SetInterval(10);
    bool raised = false;
    t.OnTimer = [&](TObject*) {
        if (raised) return;
        raised = true;
        // Thrown only on the first tick, so later ticks add no further reports.
        throw EConvertError("'x' は正しくありません");
    };
    QTest::qWait(100);
    // An EAbort passes through Guarded without a report, which is why exactly one text is
    // expected.
    Guarded([] { throw EAbort("silent"); });
    // Uninstalled before the asserts, since a failing ASSERT returns and would leave the destroyed
    // recorder installed.
    SetDialogs(nullptr);
    ASSERT_EQ(rec.Texts.size(), 1u);
    // The report ends a message with a full stop.
    EXPECT_EQ(rec.Texts[0], "'x' は正しくありません.");
    EXPECT_EQ(rec.Captions[0], "Lumvista");
}

TEST(Dialogs, LineBreaksOfEitherOrder) {
    EXPECT_EQ(NormaliseLineBreaks("a\r\nb\n\rc\rd\ne"), "a\nb\nc\nd\ne");
    EXPECT_EQ(NormaliseLineBreaks("a\n\nb"), "a\n\nb");
}
