#include "ui/Modal.h"

#include <utility>

#include "ui/EndSignals.h"

namespace kv {
namespace {
TModalRunner& Runner() {
    static TModalRunner runner;
    return runner;
}
}  // namespace

int ShowModal(QDialog& Dialog) {
    // Nobody is to wait for an answer while the program ends on a signal.
    if (Ending()) return QDialog::Rejected;
    if (Runner()) return Runner()(Dialog);
    return Dialog.exec();
}

void SetModalRunner(TModalRunner Runner_) { Runner() = std::move(Runner_); }

}  // namespace kv
