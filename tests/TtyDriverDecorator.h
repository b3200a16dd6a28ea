/*
 * Wraps a real tty converter driver, held by value, behind the converter driver interface so tests
 * and benchmarks can use real terminals. Each method passes its arguments straight to the driver
 * and returns its result unchanged, so with no overrides the decorator behaves like the driver
 * itself. A descendant overrides just the calls it wants to record or alter. To reach the real
 * driver from such an override, it calls this class's version, because the driver member is
 * private.
 */
#pragma once
// The tty driver behind a decorator for tests and benchmarks on real
// terminals: every call goes through to it; a descendant overrides only the
// calls it watches.
#include "platform/TtyConverterDriver.h"

class TTtyDriverDecorator : public kv::IConverterDriver {
public:
    int CountDevices(uint32_t& Count) override { return tty_.CountDevices(Count); }
    int SerialNumber(uint32_t Index, kv::TConverterText& Text) override { return tty_.SerialNumber(Index, Text); }
    int Description(uint32_t Index, kv::TConverterText& Text) override { return tty_.Description(Index, Text); }
    int Identity(uint32_t Index, kv::TConverterIdentity& Identity) override { return tty_.Identity(Index, Identity); }
    int Open(uint32_t Index, kv::TConverterHandle& Handle) override { return tty_.Open(Index, Handle); }
    int SetBaudRate(kv::TConverterHandle Handle, uint32_t Baud) override { return tty_.SetBaudRate(Handle, Baud); }
    int SetDataCharacteristics(kv::TConverterHandle Handle, uint8_t WordLength, uint8_t StopBits,
                               uint8_t Parity) override {
        return tty_.SetDataCharacteristics(Handle, WordLength, StopBits, Parity);
    }
    int SetFlowControl(kv::TConverterHandle Handle, uint16_t Flow, uint8_t XonChar, uint8_t XoffChar) override {
        return tty_.SetFlowControl(Handle, Flow, XonChar, XoffChar);
    }
    int SetTimeouts(kv::TConverterHandle Handle, uint32_t ReadMs, uint32_t WriteMs) override {
        return tty_.SetTimeouts(Handle, ReadMs, WriteMs);
    }
    int Purge(kv::TConverterHandle Handle, uint32_t Mask) override { return tty_.Purge(Handle, Mask); }
    int GetQueueStatus(kv::TConverterHandle Handle, uint32_t& Bytes) override {
        return tty_.GetQueueStatus(Handle, Bytes);
    }
    int Read(kv::TConverterHandle Handle, uint8_t* Buf, uint32_t Count, uint32_t& Got) override {
        return tty_.Read(Handle, Buf, Count, Got);
    }
    int Write(kv::TConverterHandle Handle, const uint8_t* Buf, uint32_t Count, uint32_t& Written) override {
        return tty_.Write(Handle, Buf, Count, Written);
    }
    // The wait and WakeWait go to the same driver, so a wake from another thread reaches the wait
    // that is in progress.
    int WaitForInput(std::span<const kv::TConverterHandle> Handles, uint32_t TimeoutMs, int& Ready) override {
        return tty_.WaitForInput(Handles, TimeoutMs, Ready);
    }
    void WakeWait() override { tty_.WakeWait(); }
    int SetDtr(kv::TConverterHandle Handle) override { return tty_.SetDtr(Handle); }
    int ClrRts(kv::TConverterHandle Handle) override { return tty_.ClrRts(Handle); }
    int Close(kv::TConverterHandle Handle) override { return tty_.Close(Handle); }
    void SetListLimit(uint32_t Count) override { tty_.SetListLimit(Count); }
    std::vector<kv::TConverterNotice> TakeNotices() override { return tty_.TakeNotices(); }

private:
    // Built and destroyed with the decorator, so each decorator has its own driver, with its own
    // handles and notices.
    kv::TTtyConverterDriver tty_;
};
