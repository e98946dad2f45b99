// The help window.
#pragma once

#include <QDialog>

namespace lv {

class TformHelp : public QDialog {
public:
    explicit TformHelp(QWidget* Parent);
};

extern TformHelp* formHelp;

}  // namespace lv
