#pragma once
// Windows the operator must never lose while they wait for him (the wait for
// a start, a transfer's progress, the clock test, the writer): they cannot be
// minimised or maximised, and a window manager that does so anyway does not
// keep them away.
class QWidget;

namespace kv {

// Takes the minimise and maximise boxes off Window's title bar (the close box,
// if it has one, stays) and gives it a fixed size: some window managers offer
// minimise whatever the hints say, but none maximises a window that cannot be
// resized. A Window minimised, maximised or made full screen all the same is
// brought back as it was, in front and with the focus, at once. Call it once
// the window's flags and layout are set, before it is first shown.
void KeepInReach(QWidget& Window);

}  // namespace kv
