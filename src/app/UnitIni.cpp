#include "UnitIni.h"

#include <QGuiApplication>
#include <QScreen>

#include "UnitMein.h"

namespace lv {

void LoadSettings(TFormMein& Form) {
    TMeinState& s = Form.S;
    Form.move(100, 100);
    KeepOnScreen(Form);
    s.IntervalMs = 2000;
    s.ImageFolder = s.ExeFolder;
    if (FolderExists(s.ImageFolder)) {
        s.Halted = false;
    } else {
        s.ImageFolder = s.ExeFolder;
        s.Halted = true;
    }
    s.StayOnTop = false;
    ApplyStayOnTop(Form);
}

void SaveSettings(TFormMein&) {}

void KeepOnScreen(TFormMein& Form) {
    const auto screens = QGuiApplication::screens();
    if (screens.isEmpty()) return;
    int minHeight = screens.front()->geometry().height();
    int totalWidth = 0;
    for (QScreen* s : screens) {
        totalWidth += s->geometry().width();
        minHeight = std::min(minHeight, s->geometry().height());
    }
    int left = Form.x(), top = Form.y();
    if (left + Form.width() > totalWidth) left = 50;
    if (top + Form.height() > minHeight) top = 50;
    Form.move(left, top);
}

void ApplyStayOnTop(TFormMein& Form) {
    const bool onTop = Form.S.StayOnTop;
    if (Form.windowFlags().testFlag(Qt::WindowStaysOnTopHint) != onTop)
        Form.setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    Form.show();
}

}  // namespace lv
