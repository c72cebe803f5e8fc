#pragma once
// An image control: shows a stored picture at its own size, at the top left or centred in the control.
// A transparent image leaves out every pixel of the picture's background colour, the colour of its
// bottom-left pixel, so the window shows through around the drawing.

#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace ui {

class ImageControl : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QPixmap picture READ picture WRITE setPicture)
    Q_PROPERTY(bool center READ center WRITE setCenter)
    Q_PROPERTY(bool transparent READ transparent WRITE setTransparent)

public:
    explicit ImageControl(QWidget* parent = nullptr);

    QPixmap picture() const { return m_picture; }
    void setPicture(const QPixmap& picture);
    bool center() const { return m_center; }
    void setCenter(bool center);
    bool transparent() const { return m_transparent; }
    void setTransparent(bool transparent);

    // The picture as it is drawn: with the background colour left out when transparent.
    const QImage& drawnImage() const { return m_drawn; }
    // Where the picture's top-left pixel lands in the control.
    QPoint pictureOrigin() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void prepareDrawnImage();

    QPixmap m_picture;
    QImage m_drawn;
    bool m_center = false;
    bool m_transparent = false;
};

} // namespace ui
