#pragma once
// The programs' keyboard: one application-wide event filter turns every key
// press into the Windows virtual-key code the key handlers are written in
// (letters and the keys beside them by their position on the keyboard, so a
// Russian layout gives the same codes) and dispatches it: an enabled action
// whose shortcut matches, modifiers included, takes it first; every other key
// goes to the keyboard handler, which consumes it by setting Handled. Before
// each dispatch the window brings the enabled state of its actions up to date,
// so a shortcut is matched against what the current state allows.
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <vector>

class QAction;
class QKeyEvent;

namespace kv {

// Virtual-key codes named by the handlers.
namespace vk {
inline constexpr uint16_t Back = 0x08, Tab = 0x09, Return = 0x0D, Shift = 0x10, Control = 0x11, Menu = 0x12,
                          Pause = 0x13, Escape = 0x1B, Space = 0x20, Prior = 0x21, Next = 0x22, End = 0x23, Home = 0x24,
                          Left = 0x25, Up = 0x26, Right = 0x27, Down = 0x28, Insert = 0x2D, Delete = 0x2E,
                          Numpad0 = 0x60, Multiply = 0x6A, Add = 0x6B, Subtract = 0x6D, Decimal = 0x6E, Divide = 0x6F,
                          F1 = 0x70, Oem1 = 0xBA, OemPlus = 0xBB, OemComma = 0xBC, OemMinus = 0xBD, OemPeriod = 0xBE,
                          Oem2 = 0xBF;
// F1 .. F24.
constexpr uint16_t F(int N) { return static_cast<uint16_t>(F1 + N - 1); }
}  // namespace vk

// Shift, Ctrl and Alt of a shortcut or key press.
enum TShiftState : uint8_t { ShiftKey = 1, CtrlKey = 2, AltKey = 4 };

// The virtual-key code of a key event, 0 for a key that has none.
uint16_t VirtualKeyOf(const QKeyEvent& Event);
// Shift, Ctrl and Alt held during a key event.
uint8_t ShiftStateOf(const QKeyEvent& Event);

class TKeyFilter final : public QObject {
    Q_OBJECT
public:
    using TKeyHandler = std::function<void(uint16_t Key, bool& Handled)>;

    explicit TKeyFilter(QObject* Parent = nullptr);
    // Installs the filter on the application; it is removed when the filter dies.
    void Install();

    // Binds an action to a shortcut: Key with exactly the Shift state.
    void AddShortCut(QAction& Action, uint16_t Key, uint8_t Shift);

    // Runs before each dispatch, ahead of the shortcut matching.
    std::function<void()> OnUpdate;
    // Receives every key press that no enabled action took.
    TKeyHandler OnShortCut;

    // The dispatch of one key press; true when it was consumed. AutoRepeat:
    // the press is the keyboard's repeat of a key held down.
    bool Dispatch(uint16_t Key, uint8_t Shift, bool AutoRepeat = false);
    // Whether the press being dispatched is a repeat of a held key.
    bool Repeating() const { return repeating_; }
    // Shift, Ctrl and Alt held during the press being dispatched.
    uint8_t ShiftState() const { return shift_; }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    struct TShortCut {
        QPointer<QAction> Action;
        uint16_t Key;
        uint8_t Shift;
    };
    std::vector<TShortCut> shortCuts_;
    // The key press last seen and its receiver: Qt hands an unconsumed press on
    // to the receiver's parents, and each hand-on passes the filter again.
    const QEvent* lastEvent_ = nullptr;
    bool repeating_ = false;
    uint8_t shift_ = 0;
    QPointer<QObject> lastReceiver_;
};

}  // namespace kv
