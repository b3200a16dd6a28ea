#include "ui/WindowReach.h"

#include <QEvent>
#include <QLayout>
#include <QTimer>
#include <QWidget>

namespace kv {

namespace {

constexpr Qt::WindowStates AwayStates = Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;

void BringBack(QWidget& Window) {
    if (!Window.isVisible()) return;  // closed meanwhile
    Window.setWindowState(Window.windowState() & ~AwayStates);
    Window.show();
    Window.raise();
    Window.activateWindow();
}

class TReachKeeper final : public QObject {
public:
    explicit TReachKeeper(QWidget& Window) : QObject(&Window), window_(Window) { Window.installEventFilter(this); }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Watched == &window_ && Event->type() == QEvent::WindowStateChange && (window_.windowState() & AwayStates))
            // Not from inside the state change: the window system finishes it first.
            QTimer::singleShot(0, &window_, [this] { BringBack(window_); });
        return false;
    }

private:
    QWidget& window_;
};

}  // namespace

void KeepInReach(QWidget& Window) {
    Qt::WindowFlags flags = Window.windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    flags &= ~(Qt::WindowMinMaxButtonsHint | Qt::WindowFullscreenButtonHint);
    Window.setWindowFlags(flags);
    // A size set by the window itself stays, and so does a layout with rules
    // of its own (a message box sizes itself by its text); otherwise the
    // window takes the size its layout asks for.
    QLayout* layout = Window.layout();
    if (Window.minimumSize() != Window.maximumSize() && layout &&
        layout->sizeConstraint() == QLayout::SetDefaultConstraint)
        layout->setSizeConstraint(QLayout::SetFixedSize);
    new TReachKeeper(Window);
}

}  // namespace kv
