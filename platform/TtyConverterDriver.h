#pragma once
// The converter driver over kernel serial devices: FTDI USB serial converters
// (ttyUSBn whose USB device has vendor 0403) found in sysfs, or the devices
// listed in KV_CONVERTERS (':'-separated paths) in place of the sysfs listing.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ConverterDriver.h"

namespace kv {

struct TTtyDevice {
    std::string Path;
    std::string SerialNumber;
    std::string Description;
    // What the converter is bound to for the run: its path in KV_CONVERTERS;
    // in the sysfs listing its USB serial number, or its USB path (the port
    // it is plugged into) when it has none or shares it with another.
    std::string Key;
};

// The FTDI serial converters below SysfsRoot (normally /sys) in order of
// their tty number, with device paths below DevRoot (normally /dev).
std::vector<TTtyDevice> ListFtdiTtys(const std::string& SysfsRoot, const std::string& DevRoot);

class TTtyConverterDriver final : public IConverterDriver {
public:
    explicit TTtyConverterDriver(std::string SysfsRoot = "/sys", std::string DevRoot = "/dev");
    ~TTtyConverterDriver() override;

    int CountDevices(uint32_t& Count) override;
    int SerialNumber(uint32_t Index, TConverterText& Text) override;
    int Description(uint32_t Index, TConverterText& Text) override;
    int Identity(uint32_t Index, TConverterIdentity& Identity) override;
    int Open(uint32_t Index, TConverterHandle& Handle) override;
    int SetBaudRate(TConverterHandle Handle, uint32_t Baud) override;
    int SetDataCharacteristics(TConverterHandle Handle, uint8_t WordLength, uint8_t StopBits, uint8_t Parity) override;
    int SetFlowControl(TConverterHandle Handle, uint16_t Flow, uint8_t XonChar, uint8_t XoffChar) override;
    int SetTimeouts(TConverterHandle Handle, uint32_t ReadMs, uint32_t WriteMs) override;
    int Purge(TConverterHandle Handle, uint32_t Mask) override;
    int GetQueueStatus(TConverterHandle Handle, uint32_t& Bytes) override;
    int Read(TConverterHandle Handle, uint8_t* Buf, uint32_t Count, uint32_t& Got) override;
    int Write(TConverterHandle Handle, const uint8_t* Buf, uint32_t Count, uint32_t& Written) override;
    int WaitForInput(std::span<const TConverterHandle> Handles, uint32_t TimeoutMs, int& Ready) override;
    void WakeWait() override;
    int SetDtr(TConverterHandle Handle) override;
    int ClrRts(TConverterHandle Handle) override;
    int Close(TConverterHandle Handle) override;
    void SetListLimit(uint32_t Count) override;
    std::vector<TConverterNotice> TakeNotices() override;

private:
    struct TOpenTty {
        int Fd = -1;
        uint32_t ReadMs = 0;
        uint32_t WriteMs = 0;
        std::mutex Lock;  // one call on the descriptor at a time
        // Set by the input watch: input may have come since the last queue
        // query that found none (starts set: the first query asks the tty).
        std::atomic<bool> InputSeen{true};
        std::atomic<bool> HungUp{false};  // the watch saw the tty hang up
        bool Watched = false;             // in the watch's set (under mutex_)
        bool Exclusive = false;           // this descriptor made the tty exclusive (not on a pty)
        ~TOpenTty();
    };
    std::shared_ptr<TOpenTty> Find(TConverterHandle Handle);
    // Gathers the notice of a refused converter, once until it opens or its
    // refusal changes.
    void NoteRefusal(const TConverterNotice& Notice);
    // Gathers a notice once in the run.
    void NoteOnce(TConverterNotice Notice);
    void Watch(TConverterHandle Handle, TOpenTty& Tty);
    void WatchInput();
    void StopWatching();
    template <class Change>
    int ChangeTermios(TConverterHandle Handle, Change Edit);

    std::string sysfsRoot_;
    std::string devRoot_;
    std::mutex mutex_;  // the listing and the handle table
    std::vector<TTtyDevice> listing_;
    // Converters whose refusal the log has been told, with that notice, until
    // they open; the reconnect loop tries them every 100 ms.
    std::map<std::string, TConverterNotice> refused_;
    std::vector<TConverterNotice> told_;  // the notices told once in the run
    std::vector<TConverterNotice> notices_;
    uint32_t listLimit_ = UINT32_MAX;  // SetListLimit
    std::map<TConverterHandle, std::shared_ptr<TOpenTty>> open_;
    TConverterHandle nextHandle_ = 1;
    // The input watch: a thread waiting in epoll on every open converter, so
    // that the port thread's queue query of a converter with nothing new
    // costs no system call. Started with the first open; while it is not
    // running every query asks the tty itself.
    int epoll_ = -1;
    int stopEvent_ = -1;  // an eventfd that ends the watch
    std::thread watcher_;
    std::atomic<bool> watching_{false};
    int wakeEvent_ = -1;  // an eventfd that ends a WaitForInput
};

}  // namespace kv
