// The windows under an English locale: with the program's English texts
// loaded, no text the user can read on them is left in Japanese.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTranslator>

#include "Forms.h"
#include "UnitHelpVajon.h"
#include "UnitMein.h"
#include "UnitSet.h"

using namespace lv;

namespace {

bool HasJapanese(const QString& S) {
    for (const QChar c : S) {
        const char16_t u = c.unicode();
        if ((u >= 0x3040 && u <= 0x30FF) || (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0xFF01 && u <= 0xFF5E)) return true;
    }
    return false;
}

// Every text of WIDGET and its children that reaches the eye, with where it
// stands.
void Collect(QWidget* Widget, QStringList& Out) {
    auto add = [&](const QString& Where, const QString& Text) {
        if (!Text.isEmpty()) Out << Where + ": " + Text;
    };
    const QString name = Widget->metaObject()->className() + QStringLiteral(" ") + Widget->objectName();
    add(name + " tool tip", Widget->toolTip());
    if (Widget->isWindow()) add(name + " title", Widget->windowTitle());
    if (auto* b = qobject_cast<QAbstractButton*>(Widget)) add(name + " text", b->text());
    if (auto* l = qobject_cast<QLabel*>(Widget)) add(name + " label", l->text());
    if (auto* e = qobject_cast<QPlainTextEdit*>(Widget)) add(name + " text", e->toPlainText());
    if (auto* m = qobject_cast<QMenu*>(Widget))
        for (QAction* a : m->actions()) add(name + " item", a->text());
    for (QObject* o : Widget->children())
        if (auto* w = qobject_cast<QWidget*>(o)) Collect(w, Out);
}

}  // namespace

TEST(English, NoJapaneseLeftOnTheWindows) {
    static int argc = 1;
    static char arg0[] = "language_tests";
    static char* argv[] = {arg0, nullptr};
    TApplication app(argc, argv);
    QTranslator english;
    ASSERT_TRUE(english.load("lumvista_en", LUMVISTA_QM_DIR));
    QCoreApplication::installTranslator(&english);

    auto mein = std::make_unique<TFormMein>();
    const TMeinDialogs dialogs = CreateMeinDialogs(*mein);
    QStringList texts;
    Collect(mein.get(), texts);  // the dialogs belong to it, and are among its children
    if (dialogs.Set->parent() != mein.get()) Collect(dialogs.Set, texts);
    if (dialogs.Help->parent() != mein.get()) Collect(dialogs.Help, texts);
    ASSERT_GT(texts.size(), 10);
    int left = 0;
    for (const QString& t : texts) {
        // The folder on show is a name of the user's, in whatever script.
        if (t.contains("Label3") || t.contains("folder label")) continue;
        if (HasJapanese(t)) {
            ++left;
            ADD_FAILURE() << "left in Japanese: " << t.toStdString();
        }
    }
    EXPECT_EQ(left, 0);
    // Some of what the user reads, as English readers read it.
    EXPECT_TRUE(texts.filter("Slideshow &settings").size() == 1) << texts.join("\n").toStdString();
    EXPECT_TRUE(texts.filter("Save and close").size() == 1) << texts.join("\n").toStdString();
    QCoreApplication::removeTranslator(&english);
}
