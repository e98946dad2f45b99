// A second X client for the window tests: it offers the paths given on its
// command line as a drag of "text/uri-list", started as soon as the pointer
// presses its window, the way a file manager starts one. The test moves the
// pointer from here onto the slideshow and releases it there.
//   dragsource PATH...        the drag source window, titled "dragsource"
//   dragsource --clipboard    prints the clipboard's text and exits
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <cstdio>

namespace {

class TDragSource : public QWidget {
public:
    explicit TDragSource(QList<QUrl> Urls) : FUrls(std::move(Urls)) {
        setWindowTitle(QStringLiteral("dragsource"));
        setFixedSize(80, 80);
        setStyleSheet(QStringLiteral("background: #202020"));
    }

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return;
        auto* data = new QMimeData;
        data->setUrls(FUrls);
        auto* drag = new QDrag(this);
        drag->setMimeData(data);
        const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
        std::printf("drag ended: %s\n", done == Qt::IgnoreAction ? "ignored" : "accepted");
        std::fflush(stdout);
        // The target fetches the paths from us after the drop: stay for a
        // while before leaving.
        QTimer::singleShot(5000, [] { QApplication::quit(); });
    }

private:
    QList<QUrl> FUrls;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments().mid(1);
    if (args.value(0) == QStringLiteral("--clipboard")) {
        // Asked after the event loop has started, so the owner's answer
        // can arrive.
        QTimer::singleShot(0, [] {
            std::fputs(QApplication::clipboard()->text().toUtf8().constData(), stdout);
            QApplication::quit();
        });
        return app.exec();
    }
    QList<QUrl> urls;
    for (const QString& a : args) urls.append(QUrl::fromLocalFile(a));
    TDragSource w(urls);
    w.move(40, 40);
    w.show();
    return app.exec();
}
