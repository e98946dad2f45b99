// Another program's window for the full-screen watch's test: it shows
// itself and then does what its standard input says, one word a line:
// "full" (full screen), "normal", "hide", "quit".
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget w;
    w.setWindowTitle(QStringLiteral("fullscreen-helper"));
    w.resize(300, 200);
    w.move(400, 300);
    w.show();
    QSocketNotifier in(STDIN_FILENO, QSocketNotifier::Read);
    std::string line;
    QObject::connect(&in, &QSocketNotifier::activated, [&] {
        char c;
        while (read(STDIN_FILENO, &c, 1) == 1) {
            if (c != '\n') {
                line += c;
                continue;
            }
            if (line == "full") w.showFullScreen();
            else if (line == "normal") w.showNormal();
            else if (line == "hide") w.hide();
            else if (line == "quit") app.quit();
            line.clear();
            return;
        }
        app.quit();  // the test ended
    });
    std::printf("ready %llu\n", static_cast<unsigned long long>(w.winId()));
    std::fflush(stdout);
    return app.exec();
}
