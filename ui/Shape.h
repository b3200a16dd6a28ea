#pragma once
// A lamp: a rounded shape filled with its brush colour, with a centred label
// over it. Lit lamps are lime with black text, unlit ones the button face.
#include <QColor>
#include <QWidget>

class QLabel;

class TShape : public QWidget {
    Q_OBJECT
public:
    explicit TShape(QWidget* Parent = nullptr);

    void SetBrushColor(const QColor& Color);
    QColor BrushColor() const { return brush_; }

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    QColor brush_;
};

// The colours the windows use.
namespace kv::colors {
QColor Lime();
QColor Red();
QColor Black();
QColor White();
QColor Yellow();
QColor BtnFace();
QColor WindowText();
}  // namespace kv::colors

// Sets a label's text colour.
void SetFontColor(QLabel& Label, const QColor& Color);
