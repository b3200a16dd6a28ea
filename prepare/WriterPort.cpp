#include "prepare/WriterPort.h"

#include <mutex>

TWriterUSBPort::TWriterUSBPort(int MaxDevices, kv::IConverterDriver* Driver) : TUSBPort(MaxDevices, Driver) {
    SetsModemLines = false;
}

void UseWriterPort(TPort& Port, int MaxDevices, kv::IConverterDriver* Driver) {
    std::lock_guard io(Port.IOLock);
    if (Port.CommPort->Connected) Port.CommPort->Close();
    Port.CommPort = std::make_unique<TWriterUSBPort>(MaxDevices, Driver);
}
