#include "ui/KeyFilter.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QScopedValueRollback>
#include <QWidget>
#include <array>

namespace kv {

namespace {

// The keys whose code depends on their place on the keyboard, by X keycode
// (the kernel's scan code + 8): the digit row, the three letter rows and the
// punctuation between them, as on a US layout.
uint16_t KeyAtScanCode(quint32 Code) {
    static constexpr std::array<uint16_t, 52> Row = {// 10 .. 21: 1 2 3 4 5 6 7 8 9 0 - =
                                                     '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', 0xBD, 0xBB,
                                                     // 22, 23: backspace and tab are not placed keys
                                                     0, 0,
                                                     // 24 .. 35: Q W E R T Y U I O P [ ]
                                                     'Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I', 'O', 'P', 0xDB, 0xDD,
                                                     // 36, 37: return, left control
                                                     0, 0,
                                                     // 38 .. 49: A S D F G H J K L ; ' `
                                                     'A', 'S', 'D', 'F', 'G', 'H', 'J', 'K', 'L', 0xBA, 0xDE, 0xC0,
                                                     // 50: left shift
                                                     0,
                                                     // 51 .. 61: \ Z X C V B N M , . /
                                                     0xDC, 'Z', 'X', 'C', 'V', 'B', 'N', 'M', 0xBC, 0xBE, 0xBF};
    if (Code < 10 || Code >= 10 + Row.size()) return 0;
    return Row[Code - 10];
}

uint16_t KeypadKey(int Key) {
    if (Key >= Qt::Key_0 && Key <= Qt::Key_9) return static_cast<uint16_t>(vk::Numpad0 + (Key - Qt::Key_0));
    switch (Key) {
        case Qt::Key_Asterisk: return vk::Multiply;
        case Qt::Key_Plus: return vk::Add;
        case Qt::Key_Minus: return vk::Subtract;
        case Qt::Key_Slash: return vk::Divide;
        case Qt::Key_Period:
        case Qt::Key_Comma: return vk::Decimal;
        case Qt::Key_Enter: return vk::Return;
    }
    return 0;
}

uint16_t NamedKey(int Key) {
    if (Key >= Qt::Key_F1 && Key <= Qt::Key_F24) return static_cast<uint16_t>(vk::F1 + (Key - Qt::Key_F1));
    if (Key >= Qt::Key_A && Key <= Qt::Key_Z) return static_cast<uint16_t>(Key);  // same codes
    if (Key >= Qt::Key_0 && Key <= Qt::Key_9) return static_cast<uint16_t>(Key);
    switch (Key) {
        case Qt::Key_Backspace: return vk::Back;
        case Qt::Key_Tab:
        case Qt::Key_Backtab: return vk::Tab;
        case Qt::Key_Return:
        case Qt::Key_Enter: return vk::Return;
        case Qt::Key_Shift: return vk::Shift;
        case Qt::Key_Control: return vk::Control;
        case Qt::Key_Alt: return vk::Menu;
        case Qt::Key_Pause: return vk::Pause;
        case Qt::Key_Escape: return vk::Escape;
        case Qt::Key_Space: return vk::Space;
        case Qt::Key_PageUp: return vk::Prior;
        case Qt::Key_PageDown: return vk::Next;
        case Qt::Key_End: return vk::End;
        case Qt::Key_Home: return vk::Home;
        case Qt::Key_Left: return vk::Left;
        case Qt::Key_Up: return vk::Up;
        case Qt::Key_Right: return vk::Right;
        case Qt::Key_Down: return vk::Down;
        case Qt::Key_Insert: return vk::Insert;
        case Qt::Key_Delete: return vk::Delete;
        case Qt::Key_Minus: return vk::OemMinus;
        case Qt::Key_Equal:
        case Qt::Key_Plus: return vk::OemPlus;
        case Qt::Key_Comma: return 0xBC;
        case Qt::Key_Period: return 0xBE;
        case Qt::Key_Slash: return 0xBF;
        case Qt::Key_Semicolon: return 0xBA;
    }
    return 0;
}

}  // namespace

uint16_t VirtualKeyOf(const QKeyEvent& Event) {
    if (Event.modifiers() & Qt::KeypadModifier) {
        if (const uint16_t key = KeypadKey(Event.key())) return key;
    }
    if (const uint16_t key = KeyAtScanCode(Event.nativeScanCode())) return key;
    return NamedKey(Event.key());
}

uint8_t ShiftStateOf(const QKeyEvent& Event) {
    const auto mods = Event.modifiers();
    uint8_t shift = 0;
    if (mods & Qt::ShiftModifier) shift |= ShiftKey;
    if (mods & Qt::ControlModifier) shift |= CtrlKey;
    if (mods & Qt::AltModifier) shift |= AltKey;
    return shift;
}

TKeyFilter::TKeyFilter(QObject* Parent) : QObject(Parent) {}

void TKeyFilter::Install() { qApp->installEventFilter(this); }

void TKeyFilter::AddShortCut(QAction& Action, uint16_t Key, uint8_t Shift) {
    shortCuts_.push_back({&Action, Key, Shift});
}

bool TKeyFilter::Dispatch(uint16_t Key, uint8_t Shift, bool AutoRepeat) {
    const QScopedValueRollback<bool> repeating(repeating_, AutoRepeat);
    const QScopedValueRollback<uint8_t> shift(shift_, Shift);
    if (OnUpdate) OnUpdate();
    // While a modal box or dialog is up the windows behind it take no shortcut.
    if (!QApplication::activeModalWidget()) {
        for (const auto& shortCut : shortCuts_) {
            if (shortCut.Action && shortCut.Action->isEnabled() && shortCut.Key == Key && shortCut.Shift == Shift) {
                shortCut.Action->trigger();
                return true;
            }
        }
    }
    bool handled = false;
    if (OnShortCut) OnShortCut(Key, handled);
    return handled;
}

bool TKeyFilter::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() != QEvent::KeyPress || !Watched->isWidgetType()) return false;
    // The same press handed on to a parent of its last receiver was dispatched already.
    if (Event == lastEvent_ && lastReceiver_) {
        for (QObject* up = lastReceiver_->parent(); up; up = up->parent())
            if (up == Watched) return false;
    }
    lastEvent_ = Event;
    lastReceiver_ = Watched;
    auto* key = static_cast<QKeyEvent*>(Event);
    const uint16_t code = VirtualKeyOf(*key);
    if (code == 0) return false;
    return Dispatch(code, ShiftStateOf(*key), key->isAutoRepeat());
}

}  // namespace kv
