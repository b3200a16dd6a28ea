#include "ui/Modal.h"

#include <utility>

namespace kv {
namespace {
TModalRunner& Runner() {
    static TModalRunner runner;
    return runner;
}
}  // namespace

int ShowModal(QDialog& Dialog) {
    if (Runner()) return Runner()(Dialog);
    return Dialog.exec();
}

void SetModalRunner(TModalRunner Runner_) { Runner() = std::move(Runner_); }

}  // namespace kv
