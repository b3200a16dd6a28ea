#pragma once
// Switching between panels of a window that fills its screen.
#include <initializer_list>

class QWidget;

namespace kv {

// Hides every panel of Going, then shows every panel of Coming. The other
// order has the window's layout, for a moment, make room for both: a window
// as large as its screen then grows past it, and a maximised one leaves that
// state. A null panel is passed over.
void SwapPanels(std::initializer_list<QWidget*> Going, std::initializer_list<QWidget*> Coming);

}  // namespace kv
