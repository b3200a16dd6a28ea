#pragma once
// Modal windows of the programs are shown through one call, so that tests can
// answer them without running a modal loop: a test installs a runner that
// plays the operator's part (clicks a button, lets timers tick) and returns
// the window's result.
#include <QDialog>
#include <functional>

namespace kv {

using TModalRunner = std::function<int(QDialog& Dialog)>;

// Shows Dialog modally and returns its result (QDialog::Accepted or Rejected);
// once the program ends on a signal, Rejected without showing it.
int ShowModal(QDialog& Dialog);

// Installs a runner in place of QDialog::exec (nullptr: back to exec).
void SetModalRunner(TModalRunner Runner);

}  // namespace kv
