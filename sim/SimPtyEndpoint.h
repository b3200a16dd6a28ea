#pragma once
// A segment of the simulated line served on a pseudo-terminal: its terminal
// side behaves as a converter. What the program writes there goes on the
// segment, and every byte the segment carries comes back to the program, its
// own included (the echo).
#include <string>

#include "sim/SimLine.h"

namespace kv {

class TSimPtyEndpoint final : public ISimEndpoint {
public:
    TSimPtyEndpoint(TSimLine& Line, int Segment);
    ~TSimPtyEndpoint() override;
    TSimPtyEndpoint(const TSimPtyEndpoint&) = delete;
    TSimPtyEndpoint& operator=(const TSimPtyEndpoint&) = delete;

    bool Ok() const { return master_ >= 0 && slave_ >= 0 && id_ != 0; }
    // The terminal the program opens.
    const std::string& Path() const { return path_; }
    // The master side, for the caller's poll.
    int Fd() const { return master_; }
    int Id() const { return id_; }

    // Puts what the program wrote on the line, at once; false when it had
    // written nothing.
    bool Pump();
    void OnByte(TSimLine& Line, uint8_t Byte, uint64_t AtUs, int Sender) override;

private:
    TSimLine& line_;
    int master_ = -1;
    int slave_ = -1;
    int id_ = 0;
    std::string path_;
};

}  // namespace kv
