/*
 * Keeps the installed converter driver in an atomic pointer. While it holds null, one tty driver
 * is built on first use and returned instead.
 */
#include "platform/ConverterDriver.h"

#include <atomic>

#include "platform/TtyConverterDriver.h"

namespace kv {

namespace {
IConverterDriver& TtyDriver() {
    static TTtyConverterDriver driver;
    return driver;
}
std::atomic<IConverterDriver*> CurrentDriver{nullptr};
}  // namespace

IConverterDriver& ConverterDriver() {
    IConverterDriver* driver = CurrentDriver.load();
    return driver ? *driver : TtyDriver();
}

void SetConverterDriver(IConverterDriver* Driver) { CurrentDriver.store(Driver); }

// Saves the raw pointer rather than ConverterDriver(), so a null previous puts the tty fallback
// back on destruction.
TScopedConverterDriver::TScopedConverterDriver(IConverterDriver& Driver) : previous_(CurrentDriver.load()) {
    SetConverterDriver(&Driver);
}

TScopedConverterDriver::~TScopedConverterDriver() { SetConverterDriver(previous_); }

}  // namespace kv
