#include "platform/TtyConverterDriver.h"

#include <fcntl.h>
#include <linux/major.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory_resource>
#include <system_error>
#include <utility>

namespace kv {

namespace fs = std::filesystem;

namespace {

std::string ReadAttribute(const fs::path& Path) {
    std::ifstream in(Path);
    std::string text;
    std::getline(in, text);
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\n')) text.pop_back();
    return text;
}

// The number n of "ttyUSBn", or -1.
int TtyUsbNumber(const std::string& Name) {
    static constexpr std::string_view Prefix = "ttyUSB";
    if (Name.size() <= Prefix.size() || Name.compare(0, Prefix.size(), Prefix) != 0) return -1;
    int n = -1;
    const char* first = Name.data() + Prefix.size();
    const char* last = Name.data() + Name.size();
    auto [end, ec] = std::from_chars(first, last, n);
    return (ec == std::errc() && end == last) ? n : -1;
}

// Every path named gets its place, also one that names no device yet: it
// keeps its converter's slot and is opened once it is there. Missing: those.
std::vector<TTtyDevice> ListFromEnvironment(const char* List, std::vector<std::string>& Missing) {
    std::vector<TTtyDevice> devices;
    std::string_view rest = List;
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string path(rest.substr(0, colon));
        if (!path.empty()) {
            devices.push_back({path, path, path, path});
            std::error_code ec;
            if (!fs::exists(path, ec)) Missing.push_back(path);
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return devices;
}

void CopyText(const std::string& From, TConverterText& Text) {
    Text.fill(0);
    std::memcpy(Text.data(), From.data(), std::min(From.size(), Text.size() - 1));
}

bool SpeedOf(uint32_t Baud, speed_t& Speed) {
    static constexpr std::pair<uint32_t, speed_t> Speeds[] = {
        {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},   {4800, B4800},
        {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600}, {115200, B115200},
        {230400, B230400}, {460800, B460800}, {921600, B921600},
    };
    for (auto [baud, speed] : Speeds)
        if (baud == Baud) {
            Speed = speed;
            return true;
        }
    return false;
}

// Time left until Deadline, for ppoll.
timespec Remaining(std::chrono::steady_clock::time_point Deadline) {
    using namespace std::chrono;
    const auto left = duration_cast<nanoseconds>(Deadline - steady_clock::now()).count();
    if (left <= 0) return {0, 0};
    return {static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
}

constexpr short HangUp = POLLHUP | POLLERR | POLLNVAL;

bool IsPseudoTerminal(int Fd) {
    struct stat st {};
    if (::fstat(Fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned number = major(st.st_rdev);
    return number == PTY_SLAVE_MAJOR ||
           (number >= UNIX98_PTY_SLAVE_MAJOR && number < UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT);
}

}  // namespace

std::vector<TTtyDevice> ListFtdiTtys(const std::string& SysfsRoot, const std::string& DevRoot) {
    std::vector<std::pair<int, TTtyDevice>> found;
    std::error_code ec;
    const fs::path classTty = fs::path(SysfsRoot) / "class" / "tty";
    const fs::path root = fs::weakly_canonical(SysfsRoot, ec);
    for (const auto& entry : fs::directory_iterator(classTty, ec)) {
        const std::string name = entry.path().filename().string();
        const int number = TtyUsbNumber(name);
        if (number < 0) continue;
        std::error_code linkError;
        fs::path dir = fs::canonical(entry.path() / "device", linkError);
        if (linkError) continue;
        // The USB device is the nearest parent with a vendor id.
        for (; !dir.empty() && dir != dir.root_path() && dir != root; dir = dir.parent_path()) {
            if (!fs::exists(dir / "idVendor", linkError)) continue;
            if (ReadAttribute(dir / "idVendor") == "0403")
                found.push_back({number,
                                 {(fs::path(DevRoot) / name).string(), ReadAttribute(dir / "serial"),
                                  ReadAttribute(dir / "product"), "usb:" + dir.filename().string()}});
            break;
        }
    }
    // A serial number names the converter wherever it is plugged in, unless
    // it has none or another converter carries it too.
    for (auto& entry : found) {
        TTtyDevice& device = entry.second;
        const auto sameSerial = [&](const auto& Other) { return Other.second.SerialNumber == device.SerialNumber; };
        if (!device.SerialNumber.empty() && std::count_if(found.begin(), found.end(), sameSerial) == 1)
            device.Key = "serial:" + device.SerialNumber;
    }
    std::sort(found.begin(), found.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
    std::vector<TTtyDevice> devices;
    devices.reserve(found.size());
    for (auto& [number, device] : found) devices.push_back(std::move(device));
    return devices;
}

TTtyConverterDriver::TOpenTty::~TOpenTty() {
    if (Fd < 0) return;
    if (Exclusive) ::ioctl(Fd, TIOCNXCL);  // fails harmlessly on a tty that hung up
    ::close(Fd);
}

TTtyConverterDriver::TTtyConverterDriver(std::string SysfsRoot, std::string DevRoot)
    : sysfsRoot_(std::move(SysfsRoot)),
      devRoot_(std::move(DevRoot)),
      wakeEvent_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TTtyConverterDriver::~TTtyConverterDriver() {
    StopWatching();
    if (wakeEvent_ >= 0) ::close(wakeEvent_);
}

std::shared_ptr<TTtyConverterDriver::TOpenTty> TTtyConverterDriver::Find(TConverterHandle Handle) {
    std::lock_guard guard(mutex_);
    auto it = open_.find(Handle);
    return it == open_.end() ? nullptr : it->second;
}

int TTtyConverterDriver::CountDevices(uint32_t& Count) {
    const char* env = std::getenv("KV_CONVERTERS");
    std::vector<std::string> missing;
    std::vector<TTtyDevice> devices = env ? ListFromEnvironment(env, missing) : ListFtdiTtys(sysfsRoot_, devRoot_);
    std::lock_guard guard(mutex_);
    listing_ = std::move(devices);
    Count = static_cast<uint32_t>(listing_.size());
    // What the operator named or plugged in and the program goes without is
    // told, once in the run.
    if (env && listing_.empty()) NoteOnce({TConverterNoticeKind::NoneNamed, {}, {}, 0});
    for (const std::string& path : missing) NoteOnce({TConverterNoticeKind::Missing, path, {}, 0});
    for (size_t i = listLimit_; i < listing_.size(); ++i)
        NoteOnce({TConverterNoticeKind::LeftOut, listing_[i].Path, {}, listLimit_});
    return ConverterOk;
}

void TTtyConverterDriver::SetListLimit(uint32_t Count) {
    std::lock_guard guard(mutex_);
    listLimit_ = Count;
}

int TTtyConverterDriver::SerialNumber(uint32_t Index, TConverterText& Text) {
    std::lock_guard guard(mutex_);
    if (Index >= listing_.size()) return ConverterDeviceNotFound;
    CopyText(listing_[Index].SerialNumber, Text);
    return ConverterOk;
}

int TTtyConverterDriver::Description(uint32_t Index, TConverterText& Text) {
    std::lock_guard guard(mutex_);
    if (Index >= listing_.size()) return ConverterDeviceNotFound;
    CopyText(listing_[Index].Description, Text);
    return ConverterOk;
}

int TTtyConverterDriver::Identity(uint32_t Index, TConverterIdentity& Identity) {
    std::lock_guard guard(mutex_);
    if (Index >= listing_.size()) return ConverterDeviceNotFound;
    Identity = {listing_[Index].Key, listing_[Index].Path};
    return ConverterOk;
}

int TTtyConverterDriver::Open(uint32_t Index, TConverterHandle& Handle) {
    Handle = 0;
    std::string path;
    {
        std::lock_guard guard(mutex_);
        if (Index >= listing_.size()) return ConverterDeviceNotFound;
        path = listing_[Index].Path;
    }
    auto tty = std::make_shared<TOpenTty>();
    tty->Fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (tty->Fd < 0) {
        const int error = errno;
        // On Debian the serial devices belong to the group dialout.
        if (error == EACCES || error == EPERM)
            NoteRefusal({TConverterNoticeKind::AccessRefused, path, std::generic_category().message(error), 0});
        if (error == EBUSY)  // another program made it exclusive
            NoteRefusal({TConverterNoticeKind::Busy, path, {}, 0});
        return ConverterDeviceNotOpened;
    }
    // The lock stops our own programs (root included) from sharing the
    // converter; one that another holds is left as it is.
    if (::flock(tty->Fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) NoteRefusal({TConverterNoticeKind::Busy, path, {}, 0});
        return ConverterDeviceNotOpened;
    }
    termios tio{};
    if (::tcgetattr(tty->Fd, &tio) != 0) return ConverterDeviceNotOpened;
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, B19200);
    ::cfsetospeed(&tio, B19200);
    if (::tcsetattr(tty->Fd, TCSANOW, &tio) != 0) return ConverterDeviceNotOpened;
    // Exclusive: no other program opens a converter while we hold it (the
    // kernel lets root past). Set only once the open has succeeded, and taken
    // off again on close. Never on a pseudo-terminal: it keeps the mark while
    // its other side lives, also after a program that was killed, and would
    // refuse every later open; the lock keeps our programs apart there.
    if (!IsPseudoTerminal(tty->Fd)) {
        if (::ioctl(tty->Fd, TIOCEXCL) != 0) return ConverterDeviceNotOpened;
        tty->Exclusive = true;
    }
    // Short replies are not held back by the converter's latency timer; a
    // pseudo-terminal has no such setting, so a failure is of no concern.
    serial_struct serial{};
    if (::ioctl(tty->Fd, TIOCGSERIAL, &serial) == 0) {
        serial.flags |= ASYNC_LOW_LATENCY;
        ::ioctl(tty->Fd, TIOCSSERIAL, &serial);
    }
    std::lock_guard guard(mutex_);
    refused_.erase(path);  // a later refusal is told again
    Handle = nextHandle_++;
    Watch(Handle, *tty);
    open_[Handle] = std::move(tty);
    return ConverterOk;
}

void TTtyConverterDriver::NoteRefusal(const TConverterNotice& Notice) {
    std::lock_guard guard(mutex_);
    TConverterNotice& told = refused_[Notice.Path];
    if (told == Notice) return;
    told = Notice;
    notices_.push_back(Notice);
}

// Under mutex_.
void TTtyConverterDriver::NoteOnce(TConverterNotice Notice) {
    if (std::find(told_.begin(), told_.end(), Notice) != told_.end()) return;
    told_.push_back(Notice);
    notices_.push_back(std::move(Notice));
}

std::vector<TConverterNotice> TTtyConverterDriver::TakeNotices() {
    std::lock_guard guard(mutex_);
    return std::exchange(notices_, {});
}

// Under mutex_. Edge-triggered: the tty's every arrival of input (and its
// hang-up) reports it once, so an idle converter wakes nobody.
void TTtyConverterDriver::Watch(TConverterHandle Handle, TOpenTty& Tty) {
    if (epoll_ < 0) {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        stopEvent_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event stop{};
        stop.events = EPOLLIN;
        stop.data.u64 = 0;  // no converter has handle 0
        if (epoll_ < 0 || stopEvent_ < 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, stopEvent_, &stop) != 0) {
            StopWatching();
            return;
        }
        watching_ = true;
        try {
            watcher_ = std::thread([this] { WatchInput(); });
        } catch (const std::system_error&) {
            StopWatching();  // no thread: the queries ask the ttys themselves
            return;
        }
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLET;
    event.data.u64 = Handle;
    Tty.Watched = ::epoll_ctl(epoll_, EPOLL_CTL_ADD, Tty.Fd, &event) == 0;
}

void TTtyConverterDriver::WatchInput() {
    epoll_event events[16];
    while (true) {
        const int n = ::epoll_wait(epoll_, events, 16, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            watching_ = false;  // the queries ask the ttys themselves again
            return;
        }
        std::lock_guard guard(mutex_);
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u64 == 0) return;
            const auto it = open_.find(events[i].data.u64);
            if (it == open_.end()) continue;  // closed meanwhile
            if (events[i].events & (EPOLLHUP | EPOLLERR)) {
                it->second->HungUp = true;
                // A wait for input leaves a converter that hung up out; the
                // one who waits hears of it now, not at the wait's end.
                WakeWait();
            }
            it->second->InputSeen = true;
        }
    }
}

void TTtyConverterDriver::StopWatching() {
    if (watcher_.joinable()) {
        ::eventfd_write(stopEvent_, 1);  // a counter this low never overflows
        watcher_.join();
    }
    watching_ = false;
    if (epoll_ >= 0) ::close(epoll_);
    if (stopEvent_ >= 0) ::close(stopEvent_);
    epoll_ = stopEvent_ = -1;
}

template <class Change>
int TTtyConverterDriver::ChangeTermios(TConverterHandle Handle, Change Edit) {
    auto tty = Find(Handle);
    if (!tty) return ConverterInvalidHandle;
    std::lock_guard guard(tty->Lock);
    termios tio{};
    if (::tcgetattr(tty->Fd, &tio) != 0) return ConverterIoError;
    if (!Edit(tio)) return ConverterInvalidParameter;
    return ::tcsetattr(tty->Fd, TCSANOW, &tio) == 0 ? ConverterOk : ConverterIoError;
}

int TTtyConverterDriver::SetBaudRate(TConverterHandle Handle, uint32_t Baud) {
    return ChangeTermios(Handle, [Baud](termios& Tio) {
        speed_t speed;
        if (!SpeedOf(Baud, speed)) return false;
        ::cfsetispeed(&Tio, speed);
        ::cfsetospeed(&Tio, speed);
        return true;
    });
}

int TTtyConverterDriver::SetDataCharacteristics(TConverterHandle Handle, uint8_t WordLength, uint8_t StopBits,
                                                uint8_t Parity) {
    return ChangeTermios(Handle, [=](termios& Tio) {
        tcflag_t size;
        switch (WordLength) {
            case 5: size = CS5; break;
            case 6: size = CS6; break;
            case 7: size = CS7; break;
            case 8: size = CS8; break;
            default: return false;
        }
        if (StopBits != StopBits1 && StopBits != StopBits2) return false;
        if (Parity > 2) return false;  // 0 none, 1 odd, 2 even
        Tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD);
        Tio.c_cflag |= size;
        if (StopBits == StopBits2) Tio.c_cflag |= CSTOPB;
        if (Parity != 0) Tio.c_cflag |= PARENB;
        if (Parity == 1) Tio.c_cflag |= PARODD;
        return true;
    });
}

int TTtyConverterDriver::SetFlowControl(TConverterHandle Handle, uint16_t Flow, uint8_t XonChar, uint8_t XoffChar) {
    return ChangeTermios(Handle, [=](termios& Tio) {
        Tio.c_cflag &= ~CRTSCTS;
        Tio.c_iflag &= ~(IXON | IXOFF | IXANY);
        switch (Flow) {
            case FlowNone: return true;
            case FlowRtsCts: Tio.c_cflag |= CRTSCTS; return true;
            case FlowXonXoff:
                Tio.c_iflag |= IXON | IXOFF;
                Tio.c_cc[VSTART] = XonChar;
                Tio.c_cc[VSTOP] = XoffChar;
                return true;
            default: return false;  // DTR/DSR flow control has no tty equivalent
        }
    });
}

int TTtyConverterDriver::SetTimeouts(TConverterHandle Handle, uint32_t ReadMs, uint32_t WriteMs) {
    auto tty = Find(Handle);
    if (!tty) return ConverterInvalidHandle;
    std::lock_guard guard(tty->Lock);
    tty->ReadMs = ReadMs;
    tty->WriteMs = WriteMs;
    return ConverterOk;
}

int TTtyConverterDriver::Purge(TConverterHandle Handle, uint32_t Mask) {
    auto tty = Find(Handle);
    if (!tty) return ConverterInvalidHandle;
    std::lock_guard guard(tty->Lock);
    int status = ConverterOk;
    if ((Mask & PurgeRx) && ::tcflush(tty->Fd, TCIFLUSH) != 0) status = ConverterIoError;
    if ((Mask & PurgeTx) && ::tcflush(tty->Fd, TCOFLUSH) != 0) status = ConverterIoError;
    return status;
}

int TTtyConverterDriver::GetQueueStatus(TConverterHandle Handle, uint32_t& Bytes) {
    Bytes = 0;
    std::shared_ptr<TOpenTty> tty;
    {
        std::lock_guard guard(mutex_);
        auto it = open_.find(Handle);
        if (it == open_.end()) return ConverterInvalidHandle;
        TOpenTty& watched = *it->second;
        if (watched.HungUp) return ConverterIoError;
        // Nothing has come since a query found the tty empty.
        if (watched.Watched && watching_ && !watched.InputSeen.exchange(false)) return ConverterOk;
        tty = it->second;
    }
    std::lock_guard guard(tty->Lock);
    // A converter pulled out (or a pty's peer gone) hangs the device up, and
    // every ioctl on it fails from then on.
    int n = 0;
    if (::ioctl(tty->Fd, FIONREAD, &n) != 0 || n < 0) {
        tty->InputSeen = true;  // and every later query fails too
        return ConverterIoError;
    }
    // Input stays seen until a query finds it all read; what comes after that
    // query is reported by the watch.
    if (n > 0) tty->InputSeen = true;
    Bytes = static_cast<uint32_t>(n);
    return ConverterOk;
}

int TTtyConverterDriver::Read(TConverterHandle Handle, uint8_t* Buf, uint32_t Count, uint32_t& Got) {
    Got = 0;
    auto tty = Find(Handle);
    if (!tty) return ConverterInvalidHandle;
    std::lock_guard guard(tty->Lock);
    // Time on the wire, not the program's clock: the kernel's waits are real.
    // The wait is the kernel's poll, which the bytes end as they arrive.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(tty->ReadMs);
    while (Got < Count) {
        const ssize_t n = ::read(tty->Fd, Buf + Got, Count - Got);
        if (n > 0) {
            Got += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return ConverterIoError;
        pollfd p{tty->Fd, POLLIN, 0};
        const timespec left = Remaining(deadline);
        const int ready = ::ppoll(&p, 1, &left, nullptr);
        if (ready < 0 && errno != EINTR) return ConverterIoError;
        // Nothing was there to read: a hang-up now means the converter is gone.
        // Asked also when the thread woke past the deadline: a hung-up tty
        // reads as empty, and the read must not pass for one that timed out.
        if (ready > 0 && (p.revents & HangUp)) return ConverterIoError;
        if (left.tv_sec == 0 && left.tv_nsec == 0) break;
    }
    return ConverterOk;
}

// One ppoll over every descriptor: the first converter with input is known
// as soon as its byte is there, whichever it is and however many there are.
int TTtyConverterDriver::WaitForInput(std::span<const TConverterHandle> Handles, uint32_t TimeoutMs, int& Ready) {
    Ready = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    // The receive path allocates nothing: the usual converters fit on the stack.
    std::array<std::byte, 4096> arena;
    std::pmr::monotonic_buffer_resource memory(arena.data(), arena.size());
    // Held for the wait, so that a close meanwhile leaves the descriptors open.
    std::pmr::vector<std::shared_ptr<TOpenTty>> ttys(Handles.size(), &memory);
    // The last one is the wake-up.
    std::pmr::vector<pollfd> fds(Handles.size() + 1, pollfd{-1, POLLIN, 0}, &memory);  // fd -1: not waited on
    fds.back().fd = wakeEvent_;
    int status = ConverterOk;
    {
        std::lock_guard guard(mutex_);
        for (size_t i = 0; i < Handles.size(); ++i) {
            if (Handles[i] == 0) continue;  // no converter there
            const auto it = open_.find(Handles[i]);
            if (it == open_.end()) {
                status = ConverterInvalidHandle;
            } else if (it->second->HungUp) {
                status = ConverterIoError;
            } else {
                ttys[i] = it->second;
                fds[i].fd = ttys[i]->Fd;
            }
        }
    }
    for (;;) {
        const timespec left = Remaining(deadline);
        const int ready = ::ppoll(fds.data(), fds.size(), &left, nullptr);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return ConverterIoError;
        if (ready == 0) return status;  // the timeout has passed
        // Hang-ups first: the wake-up that ends the wait may be the watch's
        // for this very hang-up, and must not hide it.
        for (size_t i = 0; i + 1 < fds.size(); ++i) {
            if (fds[i].revents & HangUp) {
                // Gone: it reports the hang-up at once on every poll, so it
                // is left out of the rest of the wait; its reads and queue
                // queries fail as before.
                fds[i].fd = -1;
                status = ConverterIoError;
            }
        }
        if (fds.back().revents & POLLIN) {
            eventfd_t woken;
            ::eventfd_read(wakeEvent_, &woken);
            return status;
        }
        for (size_t i = 0; i + 1 < fds.size(); ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & POLLIN)) {
                Ready = static_cast<int>(i);
                return status;
            }
        }
    }
}

void TTtyConverterDriver::WakeWait() { ::eventfd_write(wakeEvent_, 1); }

int TTtyConverterDriver::Write(TConverterHandle Handle, const uint8_t* Buf, uint32_t Count, uint32_t& Written) {
    Written = 0;
    auto tty = Find(Handle);
    if (!tty) return ConverterInvalidHandle;
    std::lock_guard guard(tty->Lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(tty->WriteMs);
    while (Written < Count) {
        const ssize_t n = ::write(tty->Fd, Buf + Written, Count - Written);
        if (n > 0) {
            Written += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return ConverterIoError;
        pollfd p{tty->Fd, POLLOUT, 0};
        const timespec left = Remaining(deadline);
        if (left.tv_sec == 0 && left.tv_nsec == 0) return ConverterIoError;  // write timeout
        const int ready = ::ppoll(&p, 1, &left, nullptr);
        if (ready < 0 && errno != EINTR) return ConverterIoError;
        if (ready > 0 && (p.revents & HangUp)) return ConverterIoError;
    }
    return ConverterOk;
}

int TTtyConverterDriver::SetDtr(TConverterHandle Handle) {
    auto tty = Find(Handle);
    if (!tty) return ConverterInvalidHandle;
    std::lock_guard guard(tty->Lock);
    int bits = TIOCM_DTR;
    return ::ioctl(tty->Fd, TIOCMBIS, &bits) == 0 ? ConverterOk : ConverterIoError;
}

int TTtyConverterDriver::ClrRts(TConverterHandle Handle) {
    auto tty = Find(Handle);
    if (!tty) return ConverterInvalidHandle;
    std::lock_guard guard(tty->Lock);
    int bits = TIOCM_RTS;
    return ::ioctl(tty->Fd, TIOCMBIC, &bits) == 0 ? ConverterOk : ConverterIoError;
}

int TTtyConverterDriver::Close(TConverterHandle Handle) {
    std::shared_ptr<TOpenTty> tty;
    {
        std::lock_guard guard(mutex_);
        auto it = open_.find(Handle);
        if (it == open_.end()) return ConverterInvalidHandle;
        tty = std::move(it->second);
        open_.erase(it);
        if (tty->Watched) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, tty->Fd, nullptr);
    }
    return ConverterOk;  // the descriptor closes with the last user
}

}  // namespace kv
