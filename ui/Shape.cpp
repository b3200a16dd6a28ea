/*
 * Fixed and palette-based colours, a widget painting a black-outlined rounded rectangle in its
 * brush colour, and a helper recolouring a label's text through its palette.
 */
#include "ui/Shape.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPalette>

namespace kv::colors {
QColor Lime() { return QColor(0x00, 0xFF, 0x00); }
QColor Red() { return QColor(0xFF, 0x00, 0x00); }
QColor Black() { return QColor(0x00, 0x00, 0x00); }
QColor White() { return QColor(0xFF, 0xFF, 0xFF); }
QColor Yellow() { return QColor(0xFF, 0xFF, 0x00); }
// Read from the application palette at each call, so they follow the palette in force at that
// moment.
QColor BtnFace() { return QApplication::palette().color(QPalette::Button); }
QColor WindowText() { return QApplication::palette().color(QPalette::WindowText); }
}  // namespace kv::colors

TShape::TShape(QWidget* Parent) : QWidget(Parent), brush_(kv::colors::BtnFace()) {}

void TShape::SetBrushColor(const QColor& Color) {
    if (brush_ == Color) return;
    brush_ = Color;
    update();
}

void TShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kv::colors::Black(), 1));
    painter.setBrush(brush_);
    // The half-pixel inset puts the one-pixel pen on pixel centres, keeping the outline sharp and
    // inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A third of the shorter side: a 30×90 widget gives a 29×89 box and a radius of about 9.67.
    const qreal radius = std::min(box.width(), box.height()) / 3;
    painter.drawRoundedRect(box, radius, radius);
}

void SetFontColor(QLabel& Label, const QColor& Color) {
    QPalette palette = Label.palette();
    palette.setColor(QPalette::WindowText, Color);
    Label.setPalette(palette);
}
