#include "DocRender.h"

#include <QAbstractTextDocumentLayout>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextDocument>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>

namespace lv {

namespace {

// ---------------------------------------------------------------------------
// Rendering

bool HaveGui() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

QFont DocumentFont() {
    QFont f;
    f.setFamilies({QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic")});
    f.setPixelSize(14);
    return f;
}

// A document that reads only what a thumbnail may: images and style sheets
// in files beside it (regular files of bounded size), inline data, and parts
// of the same mail. Nothing from the network; Qt's document runs no scripts.
class TThumbDocument : public QTextDocument {
public:
    QUrl Base;  // the folder of the page; empty: no files are read
    std::function<QVariant(const QString&)> ContentById;

    TThumbDocument() {
        setDefaultFont(DocumentFont());
        setDocumentMargin(8);
        setUndoRedoEnabled(false);
    }

protected:
    QVariant loadResource(int Type, const QUrl& Name) override {
        const QString scheme = Name.scheme().toLower();
        if (scheme == QLatin1String("data")) return QTextDocument::loadResource(Type, Name);
        if (scheme == QLatin1String("cid")) return ContentById ? ContentById(Name.path()) : QVariant();
        if (Base.isEmpty()) return {};
        const QUrl url = Name.isRelative() ? Base.resolved(Name) : Name;
        if (!url.isLocalFile()) return {};
        std::optional<std::string> bytes =
            ReadRegularFile(url.toLocalFile().toStdString(), MaxResourceBytes, true);
        if (!bytes) return {};
        return QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size()));
    }
};

// The bitmap's rows as a 24-bit image Qt paints on directly.
QImage Wrap(TBitmap& B) {
    if (B.PixelFormat() != pf24bit) B.SetPixelFormat(pf24bit);
    if (B.Empty()) return {};
    return QImage(B.ScanLine(0), B.Width(), B.Height(), static_cast<qsizetype>(B.RowBytes()), QImage::Format_BGR888);
}

// Paints HEAD (optional, on a grey band) and BODY under it, the way a mail
// reader shows a message; a page has only a body.
void Paint(TBitmap& Bitmap, QTextDocument* Head, QTextDocument& Body) {
    QImage img = Wrap(Bitmap);
    if (img.isNull()) return;
    const qreal width = img.width();
    QPainter p(&img);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.fillRect(img.rect(), Qt::white);
    qreal y = 0;
    if (Head) {
        Head->setTextWidth(width);
        const qreal h = Head->size().height();
        p.fillRect(QRectF(0, 0, width, h), QColor(0xEE, 0xEE, 0xEE));
        Head->drawContents(&p, QRectF(0, 0, width, h));
        p.setPen(QColor(0xA0, 0xA0, 0xA0));
        p.drawLine(QPointF(0, h), QPointF(width, h));
        y = h + 1;
    }
    if (y < img.height()) {
        Body.setTextWidth(width);
        p.translate(0, y);
        Body.drawContents(&p, QRectF(0, 0, width, img.height() - y));
    }
    p.end();
    Bitmap.Modify();
}

QString FromUtf8(const std::string& S) { return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size())); }

void RequireGui() {
    if (!HaveGui()) throw EThumbnailError("documents are drawn only in the GUI application");
}

QString HeaderRow(const char* Label, const std::string& Value) {
    return QStringLiteral("<tr><td style=\"padding-right:8px\"><b>%1</b></td><td>%2</td></tr>")
        .arg(QLatin1String(Label), FromUtf8(Value).toHtmlEscaped());
}

}  // namespace

// ---------------------------------------------------------------------------

void RenderHtmlThumbnail(const std::string& FileName, TBitmap& Bitmap) {
    RequireGui();
    std::optional<std::string> bytes = ReadRegularFile(FileName, MaxHtmlBytes, false);
    if (!bytes) throw EThumbnailError("the page cannot be read");
    const std::string charset = HtmlDeclaredCharset(*bytes);
    // A page is text: NUL bytes (outside UTF-16) mean some other kind of file.
    if (LowerCase(charset).rfind("utf-16", 0) != 0 && bytes->find('\0') != std::string::npos)
        throw EThumbnailError("the page is not text");
    const std::string text = TextToUtf8(*bytes, charset);

    TThumbDocument doc;
    QFileInfo info(QString::fromLocal8Bit(FileName.data(), static_cast<qsizetype>(FileName.size())));
    doc.Base = QUrl::fromLocalFile(info.absolutePath() + QLatin1Char('/'));
    doc.setHtml(FromUtf8(text));
    Paint(Bitmap, nullptr, doc);
}

void RenderMailThumbnail(const std::string& FileName, TBitmap& Bitmap) {
    RequireGui();
    const TMail mail(FileName);
    const TMailSummary& sum = mail.Summary();
    TThumbDocument head;
    head.setHtml(QStringLiteral("<table cellspacing=\"0\" cellpadding=\"1\">") + HeaderRow("From:", sum.From) +
                 HeaderRow("To:", sum.To) + HeaderRow("Subject:", sum.Subject) + HeaderRow("Date:", sum.Date) +
                 QStringLiteral("</table>"));
    TThumbDocument doc;
    if (sum.Html) {
        // Inline pictures of an HTML mail are parts of the same mail.
        doc.ContentById = [&mail](const QString& Id) -> QVariant {
            std::optional<std::string> b = mail.PartById(Id.toStdString());
            if (!b) return {};
            return QByteArray(b->data(), static_cast<qsizetype>(b->size()));
        };
        doc.setHtml(FromUtf8(sum.Body));
    } else {
        doc.setPlainText(FromUtf8(sum.Body));
    }
    Paint(Bitmap, &head, doc);
}

void RenderDocThumbnail(const std::string& FileName, TBitmap& Bitmap) {
    if (LowerCase(ExtractFileExt(FileName)) == ".eml")
        RenderMailThumbnail(FileName, Bitmap);
    else
        RenderHtmlThumbnail(FileName, Bitmap);
}

}  // namespace lv
