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
    char name[64];
    if (::ptsname_r(master_, name, sizeof name) != 0) return;
    path_ = name;
    // Held open so that the terminal stays up between the program's opens,
    // and set raw so nothing is translated before the program sets it.
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio{};
    if (slave_ >= 0 && ::tcgetattr(slave_, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::cfsetspeed(&tio, B19200);
        ::tcsetattr(slave_, TCSANOW, &tio);
    }
    id_ = Line.Attach(Segment, *this, "converter " + path_);
}

TSimPtyEndpoint::~TSimPtyEndpoint() {
    if (id_) line_.Detach(id_);
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
}

bool TSimPtyEndpoint::Pump() {
    uint8_t buf[256];
    bool heard = false;
    for (;;) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) return heard;
        heard = true;
        line_.TransmitNow(id_, std::vector<uint8_t>(buf, buf + n));
    }
}

void TSimPtyEndpoint::OnByte(TSimLine&, uint8_t Byte, uint64_t, int) {
    // A full terminal buffer drops the byte, as an unread converter would.
    [[maybe_unused]] const ssize_t n = ::write(master_, &Byte, 1);
}

}  // namespace kv
