#include "sim/SimLateEcho.h"

#include <mutex>

namespace kv {

TSimLateEcho::TSimLateEcho(TSimLine& Line, int Segment, int Of, uint64_t DelayUs)
    : line_(Line), of_(Of), delayUs_(DelayUs) {
    // Under the line's lock, which OnByte runs under: on a line that runs on
    // a thread of its own a byte may come before Attach has returned.
    std::lock_guard lock(Line.Mutex());
    id_ = Line.Attach(Segment, *this, "late echo");
}

TSimLateEcho::~TSimLateEcho() { line_.Detach(id_); }

void TSimLateEcho::OnByte(TSimLine& Line, uint8_t Byte, uint64_t AtUs, int Sender) {
    // AtUs is the byte's end; its copy starts DelayUs after the byte began.
    if (Sender == of_) Line.Transmit(id_, {Byte}, AtUs - SimByteUs + delayUs_);
}

}  // namespace kv
