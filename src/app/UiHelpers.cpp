/*
 * Builds the shared font by pixel size and centres a widget on the primary screen.
 */
#include "UiHelpers.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace lv {

QFont UiFont(int Pixels) {
    QFont f(QStringLiteral("IPAPGothic"));
    f.setPixelSize(Pixels);
    return f;
}

void CentreOnScreen(QWidget* W) {
    QScreen* sc = QGuiApplication::primaryScreen();
    // Without a primary screen the widget stays where it is.
    if (!sc) return;
    const QRect g = sc->geometry();
    W->move(g.x() + (g.width() - W->width()) / 2, g.y() + (g.height() - W->height()) / 2);
}

}  // namespace lv
