// The settings dialog.
#pragma once

#include <QDialog>

namespace lv {

class TFormSet : public QDialog {
public:
    explicit TFormSet(QWidget* Parent);
};

extern TFormSet* FormSet;

}  // namespace lv
