#include "UnitSet.h"

namespace lv {

TFormSet* FormSet = nullptr;

TFormSet::TFormSet(QWidget* Parent) : QDialog(Parent) {
    FormSet = this;
    setWindowTitle(QStringLiteral("Lumvista"));
    setFixedSize(285, 196);
}

}  // namespace lv
