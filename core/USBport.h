#pragma once
// The USB-RS485 converters: lists the attached converters, opens and configures
// them, and reads and writes one converter chosen by its index in the list.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ConverterDriver.h"

class TUSBPortFT;

// One listed converter.
struct TUSBDeviceRec {
    std::string SerialNumber;
    std::string Description;
    kv::TConverterHandle Handle = 0;  // 0 until the converter is open
};

// The listed converters in the order of the driver's enumeration.
class TUSBDevices {
public:
    explicit TUSBDevices(TUSBPortFT& Owner) : Owner(Owner) {}
    // Re-lists the converters.
    void Refresh();
    int Count() const { return static_cast<int>(Items.size()); }
    // The record at Index, nullptr outside the list.
    TUSBDeviceRec* GetItem(int Index);
    void FreeItems() { Items.clear(); }

    TUSBPortFT& Owner;

private:
    std::vector<TUSBDeviceRec> Items;
};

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

    // Per converter: the bytes read or written (0 on a driver error or a bad index).
    int Read(int Index, uint8_t* Buf, int Count);
    // Discards the converter's pending output first. Its unread input stays:
    // a packet that has arrived (an emergency stop) is the caller's to read.
    int Write(int Index, const uint8_t* Buf, int Count);
    // Waits at most the read timeout until any converter has input: the index
    // of the first that has (the lowest when several have), -1 when none.
    int WaitForInput();
    // The bytes waiting in one converter; the driver status.
    int QueueStatus(int Index, int& Count);

    // Over all converters: the bitwise OR of the driver statuses.
    int PurgeRx();
    int PurgeTx();
    int SetDtr();
    int ClrRts();
    int Close();
    int Configure();
    // Total: the bytes waiting in every converter whose query succeeded.
    int GetQueueStatus(int& Total);

    // Opens every listed converter and configures each one that opened.
    void Open();

    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }
    kv::IConverterDriver& Driver() { return driver_; }

private:
    friend class TUSBDevices;  // lists under the lock
    int ConfigureOne(kv::TConverterHandle Handle);
    template <class Call>
    int ForEach(Call call);

    kv::IConverterDriver& driver_;
    std::vector<kv::TConverterHandle> waitHandles_;  // the devices' handles in order, made at Open
    std::mutex lock_;  // innermost lock: listing, reads and writes
};
