#pragma once
// The USB-RS485 converters: lists the attached converters, opens and configures
// them, and reads and writes one converter chosen by its index in the list.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ConverterDriver.h"

class TUSBPortFT;

// One converter slot. A converter keeps its slot, and so its number, for the
// whole run: the slot is bound to what the converter is (Key), not to its
// place in the listing. One that is lost keeps its slot without a handle.
struct TUSBDeviceRec {
    std::string SerialNumber;
    std::string Description;
    kv::TConverterHandle Handle = 0;  // 0 while the converter is not open
    std::string Key;                  // what the slot is bound to
    std::string Name;                 // its path, for the operator
    int ListIndex = -1;               // its place in the latest listing, -1 when not listed
};

// The converter slots, in the order in which their converters were first listed.
class TUSBDevices {
public:
    explicit TUSBDevices(TUSBPortFT& Owner) : Owner(Owner) {}
    // Lists the converters: each listed converter finds its slot, a new one
    // takes the next free slot while there are fewer than MaxDevices.
    void Refresh();
    int Count() const { return static_cast<int>(items_.size()); }
    // The record at Index, nullptr outside the list.
    TUSBDeviceRec* GetItem(int Index);
    void FreeItems() { items_.clear(); }

    TUSBPortFT& Owner;

private:
    std::vector<TUSBDeviceRec> items_;
};

// The log's line for a driver's notice.
std::string ConverterNoticeText(const kv::TConverterNotice& Notice);

// The zero-terminated characters of a driver buffer (all of it when it has no zero).
std::string BufferToStr(const kv::TConverterText& Buffer);

// Drives every listed converter through one driver.
class TUSBPortFT {
public:
    // The driver the converters use: the installed one unless given.
    explicit TUSBPortFT(kv::IConverterDriver* Driver = nullptr);
    TUSBPortFT(const TUSBPortFT&) = delete;
    TUSBPortFT& operator=(const TUSBPortFT&) = delete;

    uint8_t DataBits = 8;
    uint8_t StopBits = 1;
    uint8_t Parity = 0;
    uint8_t FlowControl = 0;  // 0 none, 1 RTS/CTS, 2 DTR/DSR, 3 XON/XOFF
    uint8_t XonChar = 0x11;
    uint8_t XoffChar = 0x13;
    int32_t ReadTimeout = 0;   // ms
    int32_t WriteTimeout = 0;  // ms
    TUSBDevices Devices;
    int32_t MaxDevices = 1;  // converters with an enumeration index below this are listed

    // Per converter: the bytes read or written (0 on a driver error, a bad
    // index or a converter that is not open).
    int Read(int Index, uint8_t* Buf, int Count);
    // Discards the converter's pending output first. Its unread input stays:
    // a packet that has arrived (an emergency stop) is the caller's to read.
    int Write(int Index, const uint8_t* Buf, int Count);
    // Waits at most TimeoutMs until any open converter has input: the index
    // of the first that has (the lowest when several have), -1 when none or
    // when WakeWait ended the wait. Holds no lock while it waits.
    int WaitForInput(uint32_t TimeoutMs);
    int WaitForInput() { return WaitForInput(static_cast<uint32_t>(std::max(ReadTimeout, 0))); }
    void WakeWait() { driver_.WakeWait(); }
    // The bytes waiting in one converter; the driver status.
    int QueueStatus(int Index, int& Count);
    bool IsOpen(int Index);
    int OpenCount();

    // Over all open converters: the bitwise OR of the driver statuses.
    int PurgeRx();
    int PurgeTx();
    int SetDtr();
    int ClrRts();
    int Close();
    int Configure();
    // Total: the bytes waiting in every converter whose query succeeded.
    int GetQueueStatus(int& Total);

    // Opens every listed converter that is not open, configures it, purges
    // its buffers and, with ModemLines, sets DTR and clears RTS; the open
    // ones are left alone. Returns the number opened.
    int Open(bool ModemLines = true);
    // Closes one converter that is gone; it keeps its slot.
    void Lose(int Index);

    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }
    kv::IConverterDriver& Driver() { return driver_; }

private:
    friend class TUSBDevices;  // lists under the lock
    int ConfigureOne(kv::TConverterHandle Handle);
    template <class Call>
    int ForEach(Call Visit);

    kv::IConverterDriver& driver_;
    // The slots' handles in order (0: not open), for the wait on all of them.
    std::vector<kv::TConverterHandle> waitHandles_;
    std::mutex lock_;  // innermost lock: listing, reads and writes
    // Guards waitHandles_ alone: the port thread takes them for its wait
    // while a read on another thread holds lock_ for its read timeout.
    std::mutex waitLock_;
};
