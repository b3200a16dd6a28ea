#pragma once
// The converter driver over kernel serial devices: FTDI USB serial converters
// (ttyUSBn whose USB device has vendor 0403) found in sysfs, or the devices
// listed in KV_CONVERTERS (':'-separated paths) in place of the sysfs listing.
#include <poll.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ConverterDriver.h"

namespace kv {

struct TTtyDevice {
    std::string Path;
    std::string SerialNumber;
    std::string Description;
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
    int Open(uint32_t Index, TConverterHandle& Handle) override;
    int SetBaudRate(TConverterHandle Handle, uint32_t Baud) override;
    int SetDataCharacteristics(TConverterHandle Handle, uint8_t WordLength, uint8_t StopBits,
                               uint8_t Parity) override;
    int SetFlowControl(TConverterHandle Handle, uint16_t Flow, uint8_t XonChar, uint8_t XoffChar) override;
    int SetTimeouts(TConverterHandle Handle, uint32_t ReadMs, uint32_t WriteMs) override;
    int Purge(TConverterHandle Handle, uint32_t Mask) override;
    int GetQueueStatus(TConverterHandle Handle, uint32_t& Bytes) override;
    int Read(TConverterHandle Handle, uint8_t* Buf, uint32_t Count, uint32_t& Got) override;
    int Write(TConverterHandle Handle, const uint8_t* Buf, uint32_t Count, uint32_t& Written) override;
    int SetDtr(TConverterHandle Handle) override;
    int ClrRts(TConverterHandle Handle) override;
    int Close(TConverterHandle Handle) override;

private:
    struct TOpenTty {
        int Fd = -1;
        uint32_t ReadMs = 0;
        uint32_t WriteMs = 0;
        std::mutex Lock;  // one call on the descriptor at a time
        short Revents = 0;   // from the latest readiness snapshot (under mutex_)
        bool Fresh = false;  // that snapshot has not been used for a query yet
        ~TOpenTty();
    };
    std::shared_ptr<TOpenTty> Find(TConverterHandle Handle);
    void SnapshotReadiness();
    template <class Change>
    int ChangeTermios(TConverterHandle Handle, Change change);

    std::string sysfsRoot_;
    std::string devRoot_;
    std::mutex mutex_;  // the listing and the handle table
    std::vector<TTtyDevice> listing_;
    std::map<TConverterHandle, std::shared_ptr<TOpenTty>> open_;
    TConverterHandle nextHandle_ = 1;
    std::vector<pollfd> pollSet_;  // reused: the queue query allocates nothing
    std::vector<TOpenTty*> pollTtys_;
    std::chrono::steady_clock::time_point snapshotAt_{};
};

}  // namespace kv
