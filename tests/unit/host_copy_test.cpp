/*
 * Copies files on the host through one HostFileCopy object and checks both the bytes and the way
 * they were moved. A copy opens source and destination when it is made, moves data by steps, by
 * ranges or by a whole clone, and is completed by finish() before the tests read the destination.
 * The kernel's fast path and the plain read and write path must give the same bytes.
 */
#include "util/tocommon/run/host_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "support/game_image.h"
#include "support/special_files.h"
#include "support/temp_dir.h"
#include "util/error.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// The source is 1,000,003 bytes long, so steps of 300,000 give three full ones and a last one of
// 100,003. A step of 0 means the end, and asking again after that still gives 0.
TEST(HostFileCopy, CopiesInTheStepsAskedFor) {
    test::TempDir dir;
    const std::vector<uint8_t> bytes = test::patternBytes(1'000'003, 5);
    test::writeFile(dir / "source", bytes);
    test::writeFile(dir / "destination", test::patternBytes(3'000'000, 6));  // longer: truncated
    HostFileCopy copy(dir / "source", dir / "destination");
    EXPECT_EQ(copy.sourceSize(), bytes.size());
    // Making the copy already empties an existing destination, before the first step.
    EXPECT_EQ(fs::file_size(dir / "destination"), 0u);
    std::vector<uint64_t> steps;
    while (uint64_t n = copy.step(300'000)) steps.push_back(n);
    EXPECT_EQ(steps, (std::vector<uint64_t>{300'000, 300'000, 300'000, 100'003}));
    EXPECT_EQ(copy.copied(), bytes.size());
    EXPECT_EQ(copy.step(300'000), 0u);
    copy.finish();
    EXPECT_EQ(test::readFile(dir / "destination"), bytes);
    // A regular file on the same file system goes through the kernel.
    EXPECT_STREQ(copy.method(), test::fastCopyMethod());
}

TEST(HostFileCopy, AnEmptySourceGivesAnEmptyDestination) {
    test::TempDir dir;
    test::writeFile(dir / "source", std::string());
    HostFileCopy copy(dir / "source", dir / "destination");
    EXPECT_EQ(copy.step(1024), 0u);
    copy.finish();
    EXPECT_TRUE(fs::exists(dir / "destination"));
    EXPECT_EQ(fs::file_size(dir / "destination"), 0u);
}

TEST(HostFileCopy, WhereTheKernelRefusesTheBytesGoThroughTheBuffer) {
    // The kernel does not copy from a pipe into a file.
    test::TempDir dir;
    fs::path fifo = dir / "fifo";
    if (!test::makeFifo(fifo)) GTEST_SKIP() << "the host has no FIFOs";
    const std::vector<uint8_t> bytes = test::patternBytes(200'000, 7);
    // Opening a FIFO for writing blocks until a reader opens it, and a pipe holds far less than
    // 200,000 bytes. The writer therefore needs its own thread while the copy reads.
    std::thread writer([&] {
        int fd = ::open(fifo.string().c_str(), O_WRONLY);
        size_t done = 0;
        while (fd >= 0 && done < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            // Stops on an error, so that the thread still gets to close its end. One write may
            // take part of the bytes, hence the loop.
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        if (fd >= 0) ::close(fd);
    });
    HostFileCopy copy(fifo, dir / "destination");
    // A step on a pipe can return less than was asked for; the end is reached when it returns 0,
    // which happens once the writer has closed its end.
    while (copy.step(1 << 20) != 0) {
    }
    copy.finish();
    writer.join();
    EXPECT_STREQ(copy.method(), "read/write");
    EXPECT_EQ(test::readFile(dir / "destination"), bytes);
}

TEST(HostFileCopy, RangesGoToTheSameOffsetsAndLeaveTheRestOfAKeptDestination) {
    test::TempDir dir;
    const std::vector<uint8_t> bytes = test::patternBytes(100'000, 8);
    test::writeFile(dir / "source", bytes);
    std::vector<uint8_t> earlier = test::patternBytes(100'000, 9);
    test::writeFile(dir / "destination", earlier);
    // The third argument keeps the existing destination instead of emptying it.
    HostFileCopy copy(dir / "source", dir / "destination", true);
    EXPECT_EQ(copy.copyRange(30'000, 20'000), 20'000u);
    // The range 99,000 to 104,000 is cut at the source's 100,000 bytes. Ranges don't count towards
    // copied(), which follows the steps.
    EXPECT_EQ(copy.copyRange(99'000, 5'000), 1'000u);  // short at the source's end
    EXPECT_EQ(copy.copied(), 0u);
    copy.resizeDestination(150'000);
    copy.finish();
    std::vector<uint8_t> expected = earlier;
    std::copy(bytes.begin() + 30'000, bytes.begin() + 50'000, expected.begin() + 30'000);
    std::copy(bytes.begin() + 99'000, bytes.end(), expected.begin() + 99'000);
    // The bytes added by growing the destination from 100,000 to 150,000 read as zeros.
    expected.resize(150'000, 0);
    EXPECT_EQ(test::readFile(dir / "destination"), expected);
}

TEST(HostFileCopy, AWholeCloneGivesTheSourceOrChangesNothing) {
    test::TempDir dir;
    const std::vector<uint8_t> bytes = test::patternBytes(300'000, 10);
    test::writeFile(dir / "source", bytes);
    HostFileCopy copy(dir / "source", dir / "destination");
    // A refused clone must leave the destination empty, so that a caller can go on with steps from
    // the start.
    bool cloned = copy.cloneWhole();
    copy.finish();
    // Which of the two depends on the file system the test runs on.
    EXPECT_EQ(test::readFile(dir / "destination"), cloned ? bytes : std::vector<uint8_t>());
}

TEST(HostFileCopy, FailuresNameTheFile) {
    test::TempDir dir;
    try {
        HostFileCopy copy(dir / "missing", dir / "destination");
        FAIL() << "opened";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find("missing"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(fs::exists(dir / "destination"));  // nothing made when the source is missing
    test::writeFile(dir / "source", std::string("abc"));
    try {
        // The directory "no" doesn't exist, so opening the destination fails although the source
        // is there. The message must name the destination then.
        HostFileCopy copy(dir / "source", dir / "no" / "destination");
        FAIL() << "opened";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find("destination"), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace quorvex
