#include "utils/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "utils/Cp1251.h"

namespace {

class TFileCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "file"; }
    std::string message(int) const override { return "not a regular file"; }
};

// Closes the descriptor on every path out.
class TDescriptor {
public:
    explicit TDescriptor(int Fd) : fd_(Fd) {}
    ~TDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
    int Get() const { return fd_; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

[[noreturn]] void ThrowReadError(const std::string& FileName, std::error_code Code) {
    throw TFileError(TFileAction::Read, FileName, Code);
}

[[noreturn]] void ThrowReadErrno(const std::string& FileName) {
    ThrowReadError(FileName, std::error_code(errno, std::generic_category()));
}

// Reads into Text from Done on until Text is full or the file ends; returns
// the bytes now in Text.
size_t ReadInto(int Fd, std::string& Text, size_t Done, const std::string& FileName) {
    while (Done < Text.size()) {
        const ssize_t got = ::read(Fd, Text.data() + Done, Text.size() - Done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ThrowReadErrno(FileName);
        if (got == 0) break;
        Done += static_cast<size_t>(got);
    }
    return Done;
}

}  // namespace

TFileError::TFileError(TFileAction Action, const std::string& FileName, std::error_code Code)
    : std::system_error(Code, FileName), Action(Action), FileName(FileName) {}

std::error_code NotRegularFileError() {
    static const TFileCategory category;
    return {1, category};
}

std::string ReadRegularFile(const std::string& FileName) {
    // Not blocking: opening a FIFO would otherwise wait for its writer.
    TDescriptor file(::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.Get() < 0) ThrowReadErrno(FileName);
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0) ThrowReadErrno(FileName);
    if (S_ISDIR(info.st_mode)) ThrowReadError(FileName, std::make_error_code(std::errc::is_a_directory));
    if (!S_ISREG(info.st_mode)) ThrowReadError(FileName, NotRegularFileError());

    std::string text(static_cast<size_t>(info.st_size), '\0');
    text.resize(ReadInto(file.Get(), text, 0, FileName));
    // A file that grew since it was measured (or a system file that reports
    // no size) is read on in blocks; one that did not costs no copy.
    std::string block(65536, '\0');
    while (const size_t got = ReadInto(file.Get(), block, 0, FileName)) text.append(block, 0, got);
    return text;
}

void WriteWholeFile(const std::string& FileName, std::string_view Bytes) {
    const auto fail = [&FileName] {
        throw TFileError(TFileAction::Write, FileName, std::error_code(errno, std::generic_category()));
    };
    const int fd = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) fail();
    TDescriptor file(fd);
    for (size_t done = 0; done < Bytes.size();) {
        const ssize_t put = ::write(fd, Bytes.data() + done, Bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (put == 0) errno = EIO;
            fail();
        }
        done += static_cast<size_t>(put);
    }
    // A delayed write error (a full disk over the network) shows at the close.
    if (::close(file.Release()) != 0) fail();
}

std::string FileErrorMessage(const TFileError& Error, const TFileErrorTexts& Texts) {
    const std::string& action = Error.Action == TFileAction::Read ? Texts.Read : Texts.Write;
    const std::string reason = Error.code() == NotRegularFileError() ? Texts.NotRegular : Error.code().message();
    return action + " \"" + FileNameToUtf8(Error.FileName) + "\": " + reason;
}
