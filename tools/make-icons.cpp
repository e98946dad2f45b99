// Writes the application icon for an icon theme: lumvista.svg and
// lumvista-N.png for each size N, into the folder given, from the same
// drawing as the program's window icon.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>
#include <cstdio>

#include "Resources.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-icons FOLDER\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString dir = QString::fromLocal8Bit(argv[1]);
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        {
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            lv::PaintApplicationIcon(p, size);
        }
        if (!img.save(dir + QStringLiteral("/lumvista-%1.png").arg(size))) return 1;
    }
    QSvgGenerator svg;
    svg.setFileName(dir + QStringLiteral("/lumvista.svg"));
    svg.setSize(QSize(64, 64));
    svg.setViewBox(QRect(0, 0, 64, 64));
    svg.setTitle(QStringLiteral("Lumvista"));
    {
        QPainter p(&svg);
        p.setRenderHint(QPainter::Antialiasing);
        lv::PaintApplicationIcon(p, 64);
    }
    return 0;
}
