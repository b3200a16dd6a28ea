#include "sim/SimPtyEndpoint.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <vector>

namespace kv {

TSimPtyEndpoint::TSimPtyEndpoint(TSimLine& Line, int Segment) : line_(Line) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    path_ = ::ptsname(master_);
    // Held open so that the terminal stays up between the program's opens,
    // and set raw so nothing is translated before the program sets it.
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios T{};
    if (slave_ >= 0 && ::tcgetattr(slave_, &T) == 0) {
        ::cfmakeraw(&T);
        ::cfsetspeed(&T, B19200);
        ::tcsetattr(slave_, TCSANOW, &T);
    }
    id_ = Line.Attach(Segment, *this, "converter " + path_);
}

TSimPtyEndpoint::~TSimPtyEndpoint() {
    if (id_) line_.Detach(id_);
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
}

bool TSimPtyEndpoint::Pump() {
    uint8_t Buf[256];
    bool Heard = false;
    for (;;) {
        const ssize_t N = ::read(master_, Buf, sizeof Buf);
        if (N <= 0) return Heard;
        Heard = true;
        line_.TransmitNow(id_, std::vector<uint8_t>(Buf, Buf + N));
    }
}

void TSimPtyEndpoint::OnByte(TSimLine&, uint8_t Byte, uint64_t, int) {
    // A full terminal buffer drops the byte, as an unread converter would.
    [[maybe_unused]] const ssize_t N = ::write(master_, &Byte, 1);
}

}  // namespace kv
