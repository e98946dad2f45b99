#include "UnitHelpVajon.h"

namespace lv {

TformHelp* formHelp = nullptr;

TformHelp::TformHelp(QWidget* Parent) : QDialog(Parent) {
    formHelp = this;
    setWindowTitle(QStringLiteral("Lumvista"));
    setFixedSize(519, 479);
}

}  // namespace lv
