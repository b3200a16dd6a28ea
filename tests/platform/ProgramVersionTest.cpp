/*
 * Checks that the version stamp reader finds a key followed by a four-part dotted version and a
 * NUL byte anywhere in a file, that the running test binary carries the project's own stamp, and
 * that the program path helpers name the running executable. The fixture makes a fresh temporary
 * directory for each test and removes it afterwards. Write puts each byte string in a new numbered
 * file there, so no two cases share a file.
 */
#include "platform/ProgramVersion.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/ProgramPath.h"
#include "platform/ProgramVersionConfig.h"

namespace {

namespace fs = std::filesystem;

// The stamp key, put together at run time: a whole stamp written as a literal
// here would itself be a stamp in this test program.
std::string Key() {
    std::string key = "KVFileVersion#";
    key.back() = '=';
    return key;
}

class ProgramVersionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable array
        // and not a string literal; a null return stops the test before dir_ is set.
        char pattern[] = "/tmp/kvversionXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // remove_all deletes every file Write made, whatever the outcome of the test.
    void TearDown() override { fs::remove_all(dir_); }

    std::string Write(const std::string& bytes) {
        // count_ gives each call its own name (f0, f1, ...), so a later case never overwrites the
        // file an earlier one was read from.
        const fs::path path = dir_ / ("f" + std::to_string(count_++));
        // The temporary stream is flushed and closed at the end of this full expression, so the
        // file is complete before its path is returned and read.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    fs::path dir_;
    int count_ = 0;
};

TEST_F(ProgramVersionTest, OurBinaryCarriesTheProjectVersion) {
    // Both the text compiled into the binary and the stamp found by scanning the executable file
    // on disk must equal the configured version.
    EXPECT_STREQ(kv::ProgramVersionText(), KV_VERSION_TEXT);
    EXPECT_EQ(kv::ReadFileVersionStamp(kv::ProgramFilePath()), KV_VERSION_TEXT);
}

TEST_F(ProgramVersionTest, FindsTheFirstWellFormedStamp) {
    const std::string key = Key();
    // A later well-formed stamp is found after an earlier malformed one, 65535 is accepted as a
    // part while 123456 is not, and a version that runs to end of file without its NUL does not
    // count.
    struct Case {
        std::string bytes;
        std::optional<std::string> version;
    } cases[] = {
        {"junk" + key + "2.3.4.5" + '\0' + "junk", "2.3.4.5"},
        {key + '\0' + key + "1.2.3.4" + '\0', "1.2.3.4"},  // the bare search key is passed over
        {key + "1.2.3" + '\0' + key + "65535.0.0.12" + '\0', "65535.0.0.12"},
        {key + "1.2.3.4.5" + '\0', std::nullopt},
        {key + "1.2.3.x" + '\0', std::nullopt},
        {key + "1..2.3" + '\0', std::nullopt},
        {key + "123456.0.0.0" + '\0', std::nullopt},
        {key + "1.2.3.4", std::nullopt},  // not ended
        {"KVFileVersion 1.2.3.4", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(kv::ReadFileVersionStamp(Write(c.bytes)), c.version) << c.bytes;
}

TEST_F(ProgramVersionTest, FindsAStampAcrossEveryChunkBorderPosition) {
    const std::string stamp = Key() + "10.20.30.40" + '\0';
    const size_t chunk = 64 * 1024;
    // The stamp is 14 + 11 + 1 = 26 bytes, so offsets run from 65508 (it ends two bytes before the
    // 64 KiB border) to 65538 (it starts two bytes past it), which splits it at every byte across
    // the border.
    for (size_t offset = chunk - stamp.size() - 2; offset <= chunk + 2; ++offset) {
        std::string bytes(offset, 'x');
        bytes += stamp;
        bytes += std::string(100, 'y');
        EXPECT_EQ(kv::ReadFileVersionStamp(Write(bytes)), "10.20.30.40") << "offset " << offset;
    }
    // A stamp that starts 17 bytes into the fourth chunk checks that scanning goes on past the
    // first border.
    std::string late(3 * chunk + 17, 'z');
    EXPECT_EQ(kv::ReadFileVersionStamp(Write(late + stamp)), "10.20.30.40");
}

TEST_F(ProgramVersionTest, UnreadableOrSpecialFilesHaveNoStamp) {
    EXPECT_EQ(kv::ReadFileVersionStamp((dir_ / "missing").string()), std::nullopt);
    // A directory and an empty path, like a missing file, give nullopt rather than an error.
    EXPECT_EQ(kv::ReadFileVersionStamp(dir_.string()), std::nullopt);
    EXPECT_EQ(kv::ReadFileVersionStamp("/dev/zero"), std::nullopt);  // must not read forever
    EXPECT_EQ(kv::ReadFileVersionStamp(""), std::nullopt);
}

TEST_F(ProgramVersionTest, ProgramDirIsTheFolderOfTheProgramWithTrailingSlash) {
    const std::string file = kv::ProgramFilePath();
    ASSERT_FALSE(file.empty());
    // equivalent compares the files themselves, so a path spelled differently or reached through
    // links still matches the kernel's link to the running executable.
    EXPECT_TRUE(fs::equivalent(file, "/proc/self/exe"));
    const std::string dir = kv::ProgramDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    EXPECT_EQ(file.substr(0, dir.size()), dir);
    // No '/' after the directory prefix means the rest is a bare file name, e.g. /opt/kv/bin/test
    // gives /opt/kv/bin/.
    EXPECT_EQ(file.find('/', dir.size()), std::string::npos);
}

}  // namespace
