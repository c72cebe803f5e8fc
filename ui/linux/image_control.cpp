/*
 * Keeps the picture as given beside a ready-to-draw copy: a new picture or transparency setting
 * rebuilds the copy, centring only repaints, and painting just draws it.
 */
#include "ui/linux/image_control.h"

#include <QPainter>

namespace ui {

ImageControl::ImageControl(QWidget* parent) : QWidget(parent) {}

void ImageControl::setPicture(const QPixmap& picture) {
    m_picture = picture;
    prepareDrawnImage();
}

void ImageControl::setCenter(bool center) {
    m_center = center;
    update();
}

void ImageControl::setTransparent(bool transparent) {
    m_transparent = transparent;
    prepareDrawnImage();
}

QPoint ImageControl::pictureOrigin() const {
    if (!m_center) {
        return {0, 0};
    }
    // A picture wider than the control gets a negative origin and is cut evenly on both sides:
    // (100 - 140) / 2 = -20.
    return {(width() - m_drawn.width()) / 2, (height() - m_drawn.height()) / 2};
}

void ImageControl::prepareDrawnImage() {
    // Starts from the untouched picture, so switching transparency off brings the background back;
    // the QRgb access below needs 32-bit pixels.
    m_drawn = m_picture.toImage().convertToFormat(QImage::Format_ARGB32);
    if (m_transparent && !m_drawn.isNull()) {
        const QRgb background = m_drawn.pixel(0, m_drawn.height() - 1);
        for (int y = 0; y < m_drawn.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(m_drawn.scanLine(y));
            for (int x = 0; x < m_drawn.width(); ++x) {
                // An exact match, alpha included: near shades stay.
                if (line[x] == background) {
                    line[x] = qRgba(0, 0, 0, 0);
                }
            }
        }
    }
    update();
}

void ImageControl::paintEvent(QPaintEvent* /*event*/) {
    if (m_drawn.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.drawImage(pictureOrigin(), m_drawn);
}

} // namespace ui
