// The closer look: a small borderless window beside the main window that
// shows the picture on view larger (up to 480 pixels on its long side, in
// device pixels), with its file name, folder, date and size. The picture
// comes ready-made at its final size (it is loaded off the UI thread); the
// popup only draws it.
#pragma once

#include <QImage>
#include <QRect>
#include <QStringList>
#include <QWidget>
#include <string>

namespace lv {

class TBitmap;

// What the popup says about a picture.
struct TPreviewInfo {
    std::string Path;       // full path (its own bytes)
    std::string Date;       // as shown, e.g. "2024/05/01 13:45:10"
    bool DateTaken = true;  // when it was taken; false: when the file changed
    int Width = 0;          // the picture's own size in pixels
    int Height = 0;
};

class TPreviewPopup : public QWidget {
    Q_OBJECT
public:
    // The long side of the picture in device pixels, at most.
    static constexpr int MaxSide = 480;
    // The space between the popup and the main window.
    static constexpr int Gap = 6;

    explicit TPreviewPopup(QWidget* Parent = nullptr);

    // The picture in device pixels (drawn pixel for pixel) and its text;
    // the popup takes the size they need.
    void SetContent(const QImage& Picture, const TPreviewInfo& Info);
    void SetContent(const TBitmap& Picture, const TPreviewInfo& Info);

    // Where a popup of POPUP's size goes beside WINDOW: to its right when
    // there is room on the screen's AVAILABLE area, else to its left, else
    // below, else above; always kept on the screen (when nothing fits it
    // may cover the window).
    static QPoint Placement(const QRect& Window, const QRect& Available, const QSize& Popup, int Gap = TPreviewPopup::Gap);

    // The text lines for INFO, in the user's language.
    static QStringList TextLines(const TPreviewInfo& Info);

    // A TBitmap as a QImage of its own (a copy).
    static QImage ImageOf(const TBitmap& Picture);

    const QImage& Picture() const { return FPicture; }
    const QStringList& Lines() const { return FLines; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    // The picture's size in this window's own (logical) pixels.
    QSize PictureSize() const;
    int TextWidth() const;

    QImage FPicture;
    QStringList FLines;
};

}  // namespace lv
