#include "platform/ConverterDriver.h"

#include <atomic>

#include "platform/TtyConverterDriver.h"

namespace kv {

namespace {
IConverterDriver& TtyDriver() {
    static TTtyConverterDriver driver;
    return driver;
}
std::atomic<IConverterDriver*> currentDriver{nullptr};
}  // namespace

IConverterDriver& ConverterDriver() {
    IConverterDriver* driver = currentDriver.load();
    return driver ? *driver : TtyDriver();
}

void SetConverterDriver(IConverterDriver* Driver) { currentDriver.store(Driver); }

TScopedConverterDriver::TScopedConverterDriver(IConverterDriver& Driver) : previous_(currentDriver.load()) {
    SetConverterDriver(&Driver);
}

TScopedConverterDriver::~TScopedConverterDriver() { SetConverterDriver(previous_); }

}  // namespace kv
