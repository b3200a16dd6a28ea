#include "prepare/WriterPort.h"

#include <mutex>

namespace {
constexpr int32_t ConverterTimeoutMs = 20;
}

TWriterUSBPort::TWriterUSBPort(int MaxDevices, kv::IConverterDriver* Driver)
    : TUSBPort(MaxDevices, Driver), driver_(Driver) {}

bool TWriterUSBPort::Open() {
    Converters = std::make_unique<TUSBPortFT>(driver_);
    Converters->MaxDevices = MaxDevices;
    Converters->Devices.Refresh();
    Converters->DataBits = 8;
    Converters->StopBits = 1;
    Converters->Parity = 0;
    Converters->ReadTimeout = ConverterTimeoutMs;
    Converters->WriteTimeout = ConverterTimeoutMs;
    Converters->Open();
    Converters->PurgeRx();
    Converters->PurgeTx();
    Connected = Converters->Devices.Count() > 0;
    if (!Connected) {
        Converters->Close();
        Converters.reset();
    }
    return Connected;
}

void UseWriterPort(TPort& Port, int MaxDevices, kv::IConverterDriver* Driver) {
    std::lock_guard io(Port.IOLock);
    if (Port.CommPort->Connected) Port.CommPort->Close();
    Port.CommPort = std::make_unique<TWriterUSBPort>(MaxDevices, Driver);
}
