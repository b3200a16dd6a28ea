#pragma once
// A line fault: the bytes one endpoint sends come back on its segment again,
// DelayUs later, as from a converter whose echo is late. Give that converter
// the NoEcho fault, so that the late copy is its only echo. Everything on the
// segment hears the copy.
#include <cstdint>

#include "sim/SimLine.h"

namespace kv {

class TSimLateEcho final : public ISimEndpoint {
public:
    TSimLateEcho(TSimLine& Line, int Segment, int Of, uint64_t DelayUs);
    ~TSimLateEcho() override;
    TSimLateEcho(const TSimLateEcho&) = delete;
    TSimLateEcho& operator=(const TSimLateEcho&) = delete;

    void OnByte(TSimLine& Line, uint8_t Byte, uint64_t AtUs, int Sender) override;

private:
    TSimLine& line_;
    int of_;
    uint64_t delayUs_;
    int id_ = 0;
};

}  // namespace kv
