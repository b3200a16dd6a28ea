#include "sim/SimLateEcho.h"

namespace kv {

TSimLateEcho::TSimLateEcho(TSimLine& Line, int Segment, int Of, uint64_t DelayUs)
    : line_(Line), of_(Of), delayUs_(DelayUs), id_(Line.Attach(Segment, *this, "late echo")) {}

TSimLateEcho::~TSimLateEcho() { line_.Detach(id_); }

void TSimLateEcho::OnByte(TSimLine& Line, uint8_t Byte, uint64_t AtUs, int Sender) {
    // AtUs is the byte's end; its copy starts DelayUs after the byte began.
    if (Sender == of_) Line.Transmit(id_, {Byte}, AtUs - SimByteUs + delayUs_);
}

}  // namespace kv
