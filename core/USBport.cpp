#include "core/USBport.h"

#include <algorithm>

#include "utils/Logs.h"

std::string BufferToStr(const kv::TConverterText& Buffer) {
    const auto end = std::find(Buffer.begin(), Buffer.end(), '\0');
    return std::string(Buffer.begin(), end);
}

void TUSBDevices::Refresh() {
    FreeItems();
    std::lock_guard guard(Owner.lock_);
    kv::IConverterDriver& driver = Owner.Driver();
    uint32_t count = 0;
    driver.SetListLimit(static_cast<uint32_t>(std::max(Owner.MaxDevices, 0)));
    if (driver.CountDevices(count) != kv::ConverterOk) return;
    for (uint32_t i = 0; i < count && static_cast<int64_t>(i) < Owner.MaxDevices; ++i) {
        kv::TConverterText serial{}, description{};
        if (driver.SerialNumber(i, serial) != kv::ConverterOk) continue;
        if (driver.Description(i, description) != kv::ConverterOk) continue;
        Items.push_back({BufferToStr(serial), BufferToStr(description), 0});
    }
}

TUSBDeviceRec* TUSBDevices::GetItem(int Index) {
    if (Index < 0 || Index >= Count()) return nullptr;
    return &Items[static_cast<size_t>(Index)];
}

TUSBPortFT::TUSBPortFT(kv::IConverterDriver* Driver)
    : Devices(*this), driver_(Driver ? *Driver : kv::ConverterDriver()) {}

int TUSBPortFT::Read(int Index, uint8_t* Buf, int Count) {
    std::lock_guard guard(lock_);
    TUSBDeviceRec* device = Devices.GetItem(Index);
    if (!device || Count <= 0) return 0;
    uint32_t got = 0;
    driver_.Read(device->Handle, Buf, static_cast<uint32_t>(Count), got);  // status ignored: the count tells
    return static_cast<int>(std::min<uint32_t>(got, static_cast<uint32_t>(Count)));
}

int TUSBPortFT::Write(int Index, const uint8_t* Buf, int Count) {
    std::lock_guard guard(lock_);
    TUSBDeviceRec* device = Devices.GetItem(Index);
    if (!device || Count <= 0) return 0;
    driver_.Purge(device->Handle, kv::PurgeTx);
    uint32_t written = 0;
    driver_.Write(device->Handle, Buf, static_cast<uint32_t>(Count), written);
    return static_cast<int>(std::min<uint32_t>(written, static_cast<uint32_t>(Count)));
}

int TUSBPortFT::WaitForInput() {
    std::lock_guard guard(lock_);
    int ready = -1;
    // Status ignored: a converter that cannot be read only has no input.
    driver_.WaitForInput(waitHandles_, static_cast<uint32_t>(std::max(ReadTimeout, 0)), ready);
    return ready;
}

int TUSBPortFT::QueueStatus(int Index, int& Count) {
    Count = 0;
    TUSBDeviceRec* device = Devices.GetItem(Index);
    if (!device) return kv::ConverterInvalidHandle;
    uint32_t n = 0;
    const int status = driver_.GetQueueStatus(device->Handle, n);
    if (status == kv::ConverterOk) Count = static_cast<int>(n);
    return status;
}

template <class Call>
int TUSBPortFT::ForEach(Call call) {
    int status = 0;
    for (int i = 0; i < Devices.Count(); ++i) status |= call(*Devices.GetItem(i));
    return status;
}

int TUSBPortFT::PurgeRx() {
    return ForEach([&](TUSBDeviceRec& d) { return driver_.Purge(d.Handle, kv::PurgeRx); });
}

int TUSBPortFT::PurgeTx() {
    return ForEach([&](TUSBDeviceRec& d) { return driver_.Purge(d.Handle, kv::PurgeTx); });
}

int TUSBPortFT::SetDtr() {
    return ForEach([&](TUSBDeviceRec& d) { return driver_.SetDtr(d.Handle); });
}

int TUSBPortFT::ClrRts() {
    return ForEach([&](TUSBDeviceRec& d) { return driver_.ClrRts(d.Handle); });
}

int TUSBPortFT::Close() {
    waitHandles_.clear();
    return ForEach([&](TUSBDeviceRec& d) {
        const int status = driver_.Close(d.Handle);
        d.Handle = 0;
        return status;
    });
}

int TUSBPortFT::ConfigureOne(kv::TConverterHandle Handle) {
    const uint8_t stopBits = StopBits == 2 ? kv::StopBits2 : kv::StopBits1;
    const uint16_t flow = static_cast<uint16_t>(((1u << FlowControl) >> 1) << 8);
    int status = driver_.SetBaudRate(Handle, 19200);
    status |= driver_.SetDataCharacteristics(Handle, DataBits, stopBits, Parity);
    status |= driver_.SetFlowControl(Handle, flow, XonChar, XoffChar);
    status |= driver_.SetTimeouts(Handle, static_cast<uint32_t>(std::max(ReadTimeout, 0)),
                                  static_cast<uint32_t>(std::max(WriteTimeout, 0)));
    return status;
}

int TUSBPortFT::Configure() {
    return ForEach([&](TUSBDeviceRec& d) { return ConfigureOne(d.Handle); });
}

int TUSBPortFT::GetQueueStatus(int& Total) {
    Total = 0;
    return ForEach([&](TUSBDeviceRec& d) {
        uint32_t n = 0;
        const int status = driver_.GetQueueStatus(d.Handle, n);
        if (status == kv::ConverterOk) Total += static_cast<int>(n);
        return status;
    });
}

void TUSBPortFT::Open() {
    waitHandles_.clear();
    for (int k = 0; k < Devices.Count(); ++k) {
        TUSBDeviceRec& device = *Devices.GetItem(k);
        if (driver_.Open(static_cast<uint32_t>(k), device.Handle) == kv::ConverterOk)
            ConfigureOne(device.Handle);
        else
            device.Handle = 0;
        waitHandles_.push_back(device.Handle);
    }
    for (const std::string& notice : driver_.TakeNotices()) Log(notice, 1);
}
