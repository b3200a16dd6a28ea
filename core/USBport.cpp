/*
 * Drives a set of USB serial converters through one driver interface. Refresh matches the driver's
 * device list to slots kept by key, Open opens and configures each listed slot, and Read, Write
 * and the broadcast calls then work on the opened handles by slot index. Refresh only appends
 * slots, so a slot keeps its index across refreshes. lock_ guards the slots and each read or
 * write, and waitLock_ guards the copy of the handles that WaitForInput waits on, so Open, Lose
 * and Close take both to keep the two in step. Notices from the driver become localized log lines
 * after each Open.
 */
#include "core/USBport.h"

#include <algorithm>

#include "utils/Localizer.h"
#include "utils/Logs.h"

// Builds the log line for a driver notice from localized pieces and the converter's path; a kind
// not handled below yields an empty string.
std::string ConverterNoticeText(const kv::TConverterNotice& Notice) {
    const std::string converter = GetLocalizedString(177, "Преобразователь") + " " + Notice.Path + " ";
    switch (Notice.Kind) {
        case kv::TConverterNoticeKind::AccessRefused:
            return GetLocalizedString(175, "Нет доступа к преобразователю") + " " + Notice.Path + ": " + Notice.Reason +
                   "; " +
                   GetLocalizedString(
                       145,
                       "добавьте пользователя в группу dialout (sudo usermod -aG dialout $USER) и войдите в "
                       "систему заново");
        case kv::TConverterNoticeKind::Busy: return converter + GetLocalizedString(178, "занят другой программой");
        case kv::TConverterNoticeKind::Missing:
            return converter + GetLocalizedString(179, "из KV_CONVERTERS не найден");
        case kv::TConverterNoticeKind::LeftOut: {
            // Singular only when Limit ends in 1 but not in 11: 1 and 21 take the singular, 11 and
            // 5 do not.
            const bool singular = Notice.Limit % 10 == 1 && Notice.Limit % 100 != 11;
            return converter + GetLocalizedString(180, "не используется: программа работает не более чем с") + " " +
                   std::to_string(Notice.Limit) + " " +
                   (singular ? GetLocalizedString(181, "преобразователем")
                             : GetLocalizedString(182, "преобразователями"));
        }
        case kv::TConverterNoticeKind::NoneNamed:
            return GetLocalizedString(183, "KV_CONVERTERS задана, но не называет ни одного преобразователя");
    }
    return {};
}

// The text up to the first NUL; a buffer with no NUL is taken whole.
std::string BufferToStr(const kv::TConverterText& Buffer) {
    const auto end = std::find(Buffer.begin(), Buffer.end(), '\0');
    return std::string(Buffer.begin(), end);
}

// Runs under the owner's lock, so no read or write runs meanwhile. Every known slot is first
// marked unlisted; a device found in this pass gets its current list position back, and a slot
// whose device is gone keeps -1, which Open skips. Handles are left as they are.
void TUSBDevices::Refresh() {
    std::lock_guard guard(Owner.lock_);
    for (TUSBDeviceRec& item : items_) item.ListIndex = -1;
    kv::IConverterDriver& driver = Owner.Driver();
    uint32_t count = 0;
    // A negative MaxDevices is passed as 0.
    driver.SetListLimit(static_cast<uint32_t>(std::max(Owner.MaxDevices, 0)));
    if (driver.CountDevices(count) != kv::ConverterOk) return;
    for (uint32_t i = 0; i < count; ++i) {
        kv::TConverterText serial{}, description{};
        kv::TConverterIdentity identity;
        // A device whose serial, description or identity cannot be read is left out of this pass.
        if (driver.SerialNumber(i, serial) != kv::ConverterOk) continue;
        if (driver.Description(i, description) != kv::ConverterOk) continue;
        if (driver.Identity(i, identity) != kv::ConverterOk) continue;
        auto slot =
            std::find_if(items_.begin(), items_.end(), [&](const TUSBDeviceRec& R) { return R.Key == identity.Key; });
        if (slot == items_.end()) {
            // A new key gets a slot only while fewer than MaxDevices slots exist: with MaxDevices
            // 2 and two known keys, a third device is skipped.
            if (static_cast<int64_t>(items_.size()) >= Owner.MaxDevices) continue;
            slot = items_.insert(items_.end(), TUSBDeviceRec{});
            slot->Key = identity.Key;
        } else if (slot->ListIndex >= 0) {
            continue;  // a second device with the same key: the first has the slot
        }
        slot->SerialNumber = BufferToStr(serial);
        slot->Description = BufferToStr(description);
        slot->Name = identity.Name;
        slot->ListIndex = static_cast<int>(i);
    }
}

TUSBDeviceRec* TUSBDevices::GetItem(int Index) {
    if (Index < 0 || Index >= Count()) return nullptr;
    return &items_[static_cast<size_t>(Index)];
}

// Without a driver of its own, the port uses the one from kv::ConverterDriver().
TUSBPortFT::TUSBPortFT(kv::IConverterDriver* Driver)
    : Devices(*this), driver_(Driver ? *Driver : kv::ConverterDriver()) {}

int TUSBPortFT::Read(int Index, uint8_t* Buf, int Count) {
    std::lock_guard guard(lock_);
    TUSBDeviceRec* device = Devices.GetItem(Index);
    if (!device || device->Handle == 0 || Count <= 0) return 0;
    uint32_t got = 0;
    driver_.Read(device->Handle, Buf, static_cast<uint32_t>(Count), got);  // status ignored: the count tells
    // The count is capped at Count, so a driver that reports more never yields a size beyond the
    // buffer.
    return static_cast<int>(std::min<uint32_t>(got, static_cast<uint32_t>(Count)));
}

int TUSBPortFT::Write(int Index, const uint8_t* Buf, int Count) {
    std::lock_guard guard(lock_);
    TUSBDeviceRec* device = Devices.GetItem(Index);
    if (!device || device->Handle == 0 || Count <= 0) return 0;
    // Unsent output of the converter is dropped before each write, so only this buffer goes out.
    driver_.Purge(device->Handle, kv::PurgeTx);
    uint32_t written = 0;
    driver_.Write(device->Handle, Buf, static_cast<uint32_t>(Count), written);
    return static_cast<int>(std::min<uint32_t>(written, static_cast<uint32_t>(Count)));
}

int TUSBPortFT::WaitForInput(uint32_t TimeoutMs) {
    // The handles as they are now; the wait itself holds no lock, so that a
    // read or write on another thread never waits for it. A converter closed
    // meanwhile only has no input.
    constexpr size_t MaxWaited = 64;
    std::array<kv::TConverterHandle, MaxWaited> handles{};
    size_t count;
    {
        std::lock_guard guard(waitLock_);
        count = std::min(waitHandles_.size(), MaxWaited);
        std::copy_n(waitHandles_.begin(), count, handles.begin());
    }
    // Returned as the driver leaves it, -1 when the driver sets nothing. The wait copy follows
    // slot order, and only its first 64 handles are waited on.
    int ready = -1;
    // Status ignored: a converter that cannot be read only has no input.
    driver_.WaitForInput(std::span(handles.data(), count), TimeoutMs, ready);
    return ready;
}

// Takes no lock. Count stays 0 unless the driver reports success; a bad index or a closed slot
// gives ConverterInvalidHandle.
int TUSBPortFT::QueueStatus(int Index, int& Count) {
    Count = 0;
    TUSBDeviceRec* device = Devices.GetItem(Index);
    if (!device || device->Handle == 0) return kv::ConverterInvalidHandle;
    uint32_t n = 0;
    const int status = driver_.GetQueueStatus(device->Handle, n);
    if (status == kv::ConverterOk) Count = static_cast<int>(n);
    return status;
}

bool TUSBPortFT::IsOpen(int Index) {
    const TUSBDeviceRec* device = Devices.GetItem(Index);
    return device && device->Handle != 0;
}

// Counts the handles as of the last Open, Lose or Close, from the wait copy rather than from the
// slots.
int TUSBPortFT::OpenCount() {
    std::lock_guard guard(waitLock_);
    return static_cast<int>(std::count_if(waitHandles_.begin(), waitHandles_.end(), [](auto H) { return H != 0; }));
}

template <class Call>
int TUSBPortFT::ForEach(Call Visit) {
    // Takes no lock. Calls Visit on each open slot and ORs the results, so the result is 0 only
    // when every call returned 0, which includes the case where none is open.
    int status = 0;
    for (int i = 0; i < Devices.Count(); ++i)
        if (TUSBDeviceRec& device = *Devices.GetItem(i); device.Handle != 0) status |= Visit(device);
    return status;
}

int TUSBPortFT::PurgeRx() {
    return ForEach([&](TUSBDeviceRec& D) { return driver_.Purge(D.Handle, kv::PurgeRx); });
}

int TUSBPortFT::PurgeTx() {
    return ForEach([&](TUSBDeviceRec& D) { return driver_.Purge(D.Handle, kv::PurgeTx); });
}

int TUSBPortFT::SetDtr() {
    return ForEach([&](TUSBDeviceRec& D) { return driver_.SetDtr(D.Handle); });
}

int TUSBPortFT::ClrRts() {
    return ForEach([&](TUSBDeviceRec& D) { return driver_.ClrRts(D.Handle); });
}

int TUSBPortFT::Close() {
    const int status = ForEach([&](TUSBDeviceRec& D) { return driver_.Close(D.Handle); });
    // Both locks are taken together in deadlock-free order before the slots and the wait copy are
    // cleared. The handles are zeroed even where the driver's close failed.
    std::scoped_lock guard(lock_, waitLock_);
    for (int i = 0; i < Devices.Count(); ++i) Devices.GetItem(i)->Handle = 0;
    std::fill(waitHandles_.begin(), waitHandles_.end(), 0);
    return status;
}

int TUSBPortFT::ConfigureOne(kv::TConverterHandle Handle) {
    // Stop bits are 2 only when StopBits is 2, else 1. The baud rate is fixed at 19200, and the
    // statuses of all four calls are ORed, so any failure shows as nonzero.
    const uint8_t stopBits = StopBits == 2 ? kv::StopBits2 : kv::StopBits1;
    // FlowControl selects one bit of the high byte: 0 gives 0, 1 gives 0x100, 2 gives 0x200 and 3
    // gives 0x400.
    const uint16_t flow = static_cast<uint16_t>(((1u << FlowControl) >> 1) << 8);
    int status = driver_.SetBaudRate(Handle, 19200);
    status |= driver_.SetDataCharacteristics(Handle, DataBits, stopBits, Parity);
    status |= driver_.SetFlowControl(Handle, flow, XonChar, XoffChar);
    status |= driver_.SetTimeouts(Handle, static_cast<uint32_t>(std::max(ReadTimeout, 0)),
                                  static_cast<uint32_t>(std::max(WriteTimeout, 0)));
    return status;
}

int TUSBPortFT::Configure() {
    return ForEach([&](TUSBDeviceRec& D) { return ConfigureOne(D.Handle); });
}

int TUSBPortFT::GetQueueStatus(int& Total) {
    Total = 0;
    return ForEach([&](TUSBDeviceRec& D) {
        uint32_t n = 0;
        const int status = driver_.GetQueueStatus(D.Handle, n);
        // Only successful queries add their byte counts to Total.
        if (status == kv::ConverterOk) Total += static_cast<int>(n);
        return status;
    });
}

// Opens each slot that is still closed and was listed by the last Refresh, using its list
// position. A slot that fails to open stays closed and is tried again on the next call. Returns
// how many were opened by this call.
int TUSBPortFT::Open(bool ModemLines) {
    int opened = 0;
    for (int k = 0; k < Devices.Count(); ++k) {
        TUSBDeviceRec& device = *Devices.GetItem(k);
        if (device.Handle != 0 || device.ListIndex < 0) continue;
        kv::TConverterHandle handle = 0;
        if (driver_.Open(static_cast<uint32_t>(device.ListIndex), handle) != kv::ConverterOk) continue;
        ConfigureOne(handle);
        // Both buffers are emptied before the handle is stored under lock_ below; only from then
        // on do Read and Write see it.
        driver_.Purge(handle, kv::PurgeRx);
        driver_.Purge(handle, kv::PurgeTx);
        if (ModemLines) {
            driver_.SetDtr(handle);
            driver_.ClrRts(handle);
        }
        std::lock_guard guard(lock_);
        device.Handle = handle;
        ++opened;
    }
    {
        std::scoped_lock guard(lock_, waitLock_);
        // The wait copy is rebuilt with one entry per slot, so a slot's index is also its index in
        // waitHandles_.
        waitHandles_.resize(static_cast<size_t>(Devices.Count()));
        for (int k = 0; k < Devices.Count(); ++k) waitHandles_[static_cast<size_t>(k)] = Devices.GetItem(k)->Handle;
    }
    // Notices the driver collected are passed to Log with level 1.
    for (const kv::TConverterNotice& notice : driver_.TakeNotices()) Log(ConverterNoticeText(notice), 1);
    return opened;
}

// A handle is nonzero only after an Open that already sized waitHandles_ to cover this slot, so
// the index used below is in range.
void TUSBPortFT::Lose(int Index) {
    TUSBDeviceRec* device = Devices.GetItem(Index);
    if (!device || device->Handle == 0) return;
    driver_.Close(device->Handle);
    std::scoped_lock guard(lock_, waitLock_);
    device->Handle = 0;
    waitHandles_[static_cast<size_t>(Index)] = 0;
}
