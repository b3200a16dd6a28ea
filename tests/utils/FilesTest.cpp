/*
 * Tests ReadRegularFile and FileErrorMessage against files made in a temporary folder for each
 * process. It checks whole reads of binary and empty files, the error code, file name and action
 * that each failure carries, and the message text built from them. The fixture makes the folder
 * before each test and removes it with everything in it afterwards. ReadError turns a thrown
 * TFileError into a value, so table cases can be checked in a loop.
 */
#include "utils/Files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/UnreadableFile.h"

namespace {

class FilesTest : public ::testing::Test {
protected:
    FilesTest() { std::filesystem::create_directories(dir); }
    ~FilesTest() override { std::filesystem::remove_all(dir); }

    std::string Path(const std::string& Name) const { return (dir / Name).string(); }

    // The error ReadRegularFile gives for Name; fails the test when it reads.
    TFileError ReadError(const std::string& Name) {
        // Only TFileError is caught, so any other exception leaves the test and fails it. When
        // nothing is thrown, the test is marked failed and an error with an empty code is
        // returned, so the caller's checks still run.
        try {
            ReadRegularFile(Name);
        } catch (const TFileError& error) {
            return error;
        }
        ADD_FAILURE() << Name << " was read";
        return TFileError(TFileAction::Read, Name, {});
    }

    // The folder is keyed by process id, so runs in parallel processes do not share or delete each
    // other's folder.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kv_files_" + std::to_string(::getpid()));
};

TEST_F(FilesTest, ReadsARegularFileWholeWithItsZeroBytes) {
    // These seven bytes are given by length, since a plain literal would stop at the zero byte.
    // The zero, CR LF and the high bytes must all come back unchanged.
    const std::string bytes("a\0b\r\n\xC0\xFF", 7);
    std::ofstream(Path("f.txt"), std::ios::binary) << bytes;
    EXPECT_EQ(ReadRegularFile(Path("f.txt")), bytes);
    std::ofstream(Path("empty.txt"), std::ios::binary).close();
    EXPECT_EQ(ReadRegularFile(Path("empty.txt")), "");
    // A system file that reports no size is read to its end all the same.
    EXPECT_FALSE(ReadRegularFile("/proc/self/status").empty());
}

TEST_F(FilesTest, EveryFailureNamesTheFileAndTheSystemsReason) {
    using kv_test::TUnreadable;
    kv_test::MakeUnreadable(dir / "folder.txt", TUnreadable::Folder);
    kv_test::MakeUnreadable(dir / "broken.txt", TUnreadable::IoError);
    // mkfifo must succeed, or the table below has no pipe to check. Mode 0600 gives the owner read
    // and write only.
    ASSERT_EQ(::mkfifo(Path("fifo.txt").c_str(), 0600), 0);
    struct {
        std::string Name;
        std::error_code Code;
    } cases[] = {
        {Path("missing.txt"), std::make_error_code(std::errc::no_such_file_or_directory)},
        {Path("folder.txt"), std::make_error_code(std::errc::is_a_directory)},
        {Path("broken.txt"), std::make_error_code(std::errc::io_error)},
        // Neither waits for a writer nor reads without end.
        {Path("fifo.txt"), NotRegularFileError()},
        {"/dev/zero", NotRegularFileError()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TFileError error = ReadError(c.Name);
        EXPECT_EQ(error.code(), c.Code);
        EXPECT_EQ(error.FileName, c.Name);
        EXPECT_EQ(error.Action, TFileAction::Read);
    }
}

TEST_F(FilesTest, TheMessageIsTheProgramsTextTheFileAndTheReason) {
    const TFileError read(TFileAction::Read, "/show/a b.txt", std::make_error_code(std::errc::io_error));
    // The reason is the system's own text for the code, so the expected string is built from
    // generic_category rather than written out.
    EXPECT_EQ(FileErrorMessage(read), "Ошибка чтения файла \"/show/a b.txt\": " + std::generic_category().message(EIO));
    const TFileError write(TFileAction::Write, "/show/r.txt", std::make_error_code(std::errc::no_space_on_device));
    EXPECT_EQ(FileErrorMessage(write),
              "Ошибка записи файла \"/show/r.txt\": " + std::generic_category().message(ENOSPC));
    const TFileError fifo(TFileAction::Read, "/show/f", NotRegularFileError());
    EXPECT_EQ(FileErrorMessage(fifo), "Ошибка чтения файла \"/show/f\": это не обычный файл");
    // A name made on Windows is told as the operator reads it.
    const TFileError windows(TFileAction::Read, "/show/\xD1\xE0\xEB\xFE\xF2.txt", NotRegularFileError());
    EXPECT_EQ(FileErrorMessage(windows), "Ошибка чтения файла \"/show/Салют.txt\": это не обычный файл");
    // A program's own texts, as its language file gives them.
    EXPECT_EQ(FileErrorMessage(fifo, {"Read error", "Write error", "not a file"}),
              "Read error \"/show/f\": not a file");
}

}  // namespace
