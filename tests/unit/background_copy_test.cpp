// The background copy of the output image against real files, its pace in
// the test's hands: what the jobs read and write while pieces are not yet
// copied, the lock around a piece being copied, the record a stopped (or
// killed) copy resumes from, and a source that ends early.
#include "util/tocommon/run/background_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/copy_pace.h"
#include "support/game_image.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/tocommon/run/host_copy.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// Small pieces (eight sectors), so that a few dozen kilobytes hold several.
constexpr uint64_t kPiece = 8 * BackgroundCopy::kSectorSize;

class BackgroundCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Five whole pieces and a part, which ends inside a sector.
        source = test::patternBytes(5 * kPiece + 5000, 11);
        test::writeFile(sourcePath, source);
        expected = source;
    }
    void TearDown() override { stop(); }

    void start(bool resume, std::shared_ptr<CopyPace> withPace) {
        auto host = std::make_unique<HostFileCopy>(sourcePath, destinationPath, resume);
        copy = BackgroundCopy::start(std::move(host), sourcePath, destinationPath, record, resume, withPace, kPiece);
        image = std::make_shared<OverlapImageStream>(std::make_shared<FileStream>(destinationPath, FileMode::ReadWrite),
                                                     copy);
    }
    void start() { start(false, pace); }
    void stop() {
        if (image) image->close();
        image.reset();
        copy.reset();
    }

    void waitUntilCopied(uint64_t bytes) {
        while (copy->copiedBytes() < bytes && copy->error().empty()) copy->waitForProgress(std::chrono::seconds(1));
    }
    void waitUntilEnded() {
        while (!copy->finished() && copy->error().empty()) copy->waitForProgress(std::chrono::seconds(1));
    }

    // Writes through the image as a job does, and into the expected bytes.
    void write(uint64_t offset, const std::vector<uint8_t>& bytes) {
        image->setPosition(offset);
        image->writeExact(bytes.data(), bytes.size());
        std::copy(bytes.begin(), bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    std::vector<uint8_t> readImage(uint64_t offset, size_t count) {
        std::vector<uint8_t> bytes(count);
        image->setPosition(offset);
        image->readExact(bytes.data(), bytes.size());
        return bytes;
    }
    std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, uint64_t offset, size_t count) {
        return {bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                bytes.begin() + static_cast<std::ptrdiff_t>(offset + count)};
    }

    test::TempDir dir;
    fs::path sourcePath = dir / "source.iso";
    fs::path destinationPath = dir / "copy.iso";
    fs::path record = copyRecordPath(dir / "temp", destinationPath);
    std::vector<uint8_t> source, expected;
    std::shared_ptr<test::HeldCopyPace> pace = std::make_shared<test::HeldCopyPace>();
    std::shared_ptr<BackgroundCopy> copy;
    std::shared_ptr<OverlapImageStream> image;
};

TEST_F(BackgroundCopyTest, ReadsOfPiecesNotYetCopiedGetTheInputsBytes) {
    pace->allow(2);
    start();
    waitUntilCopied(2 * kPiece);
    // Made at its full size at once; beyond the pieces copied the file
    // itself holds nothing yet.
    EXPECT_EQ(fs::file_size(destinationPath), source.size());
    std::vector<uint8_t> file = test::readFile(destinationPath);
    EXPECT_EQ(slice(file, 0, 2 * kPiece), slice(source, 0, 2 * kPiece));
    EXPECT_EQ(slice(file, 3 * kPiece, kPiece), std::vector<uint8_t>(kPiece, 0));
    // Through the image: the input's bytes everywhere, across pieces copied
    // and not, up to the last byte.
    EXPECT_EQ(readImage(0, source.size()), source);
    EXPECT_EQ(readImage(kPiece + kPiece / 2, 2 * kPiece), slice(source, kPiece + kPiece / 2, 2 * kPiece));
    EXPECT_EQ(readImage(source.size() - 3, 3), slice(source, source.size() - 3, 3));
    EXPECT_FALSE(copy->finished());
}

TEST_F(BackgroundCopyTest, WritesAreNeverCopiedOverAndSectorsWrittenInPartKeepTheInputsRest) {
    pace->allow(1);
    start();
    waitUntilCopied(kPiece);
    struct Write {
        const char* what;
        uint64_t offset;
        size_t length;
    };
    const Write writes[] = {
        {"inside the piece copied", 100, 50},
        {"parts of three sectors of a piece not copied", 2 * kPiece + 1000, 3000},
        {"across two pieces not copied", 4 * kPiece - 700, 1400},
        {"the last bytes, inside the last sector", source.size() - 10, 10},
        {"one whole sector", 3 * kPiece + 2048, 2048},
    };
    uint32_t seed = 100;
    for (const Write& w : writes) write(w.offset, test::patternBytes(w.length, seed++));
    // Read back at once, before the copier got there.
    EXPECT_EQ(readImage(0, expected.size()), expected);
    pace->allowAll();
    waitUntilEnded();
    EXPECT_EQ(copy->error(), "");
    ASSERT_TRUE(copy->finished());
    EXPECT_EQ(test::readFile(destinationPath), expected);
    EXPECT_EQ(readImage(0, expected.size()), expected);
    EXPECT_FALSE(fs::exists(record));  // a finished copy leaves no record
}

TEST_F(BackgroundCopyTest, AWriterOfAPieceBeingCopiedWaitsForTheCopy) {
    pace->holdInside(1);
    pace->allowAll();
    start();
    // The copier holds piece 1's lock and has not moved its bytes yet.
    pace->waitUntilInside();
    const std::vector<uint8_t> patch = test::patternBytes(5000, 7);
    std::thread writer([&] { write(kPiece + 3000, patch); });
    pace->releaseInside();
    writer.join();
    waitUntilEnded();
    ASSERT_TRUE(copy->finished()) << copy->error();
    EXPECT_EQ(test::readFile(destinationPath), expected);
}

TEST_F(BackgroundCopyTest, AStoppedCopyResumesFromItsRecordWithTheWritesMadeBefore) {
    pace->allow(2);
    start();
    waitUntilCopied(2 * kPiece);
    write(4 * kPiece + 10, test::patternBytes(3000, 21));  // a piece not copied
    write(kPiece + 10, test::patternBytes(100, 22));       // a piece copied
    // Stopped as a cancelled run stops it; the record is what a killed
    // process leaves too, as it is written before every step goes on.
    stop();
    ASSERT_TRUE(fs::exists(record));
    EXPECT_TRUE(BackgroundCopy::resumable(record, sourcePath, destinationPath));

    auto later = std::make_shared<test::HeldCopyPace>();
    start(true, later);
    EXPECT_EQ(copy->copiedBytes(), 2 * kPiece);
    // The earlier writes are part of the image before the copier resumes.
    EXPECT_EQ(readImage(0, expected.size()), expected);
    later->allowAll();
    waitUntilEnded();
    ASSERT_TRUE(copy->finished()) << copy->error();
    EXPECT_EQ(test::readFile(destinationPath), expected);
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(BackgroundCopyTest, ACopyOfAnotherSourceOrDestinationIsNotResumed) {
    pace->allow(1);
    start();
    waitUntilCopied(kPiece);
    stop();
    ASSERT_TRUE(BackgroundCopy::resumable(record, sourcePath, destinationPath));
    EXPECT_FALSE(BackgroundCopy::resumable(record, sourcePath, dir / "other.iso"));
    EXPECT_FALSE(BackgroundCopy::resumable(dir / "missing.txt", sourcePath, destinationPath));
    fs::copy_file(sourcePath, dir / "same-bytes.iso");
    EXPECT_FALSE(BackgroundCopy::resumable(record, dir / "same-bytes.iso", destinationPath));
    // The source changed since (its time), the destination lost its size.
    fs::last_write_time(sourcePath, fs::last_write_time(sourcePath) + std::chrono::seconds(5));
    EXPECT_FALSE(BackgroundCopy::resumable(record, sourcePath, destinationPath));
    fs::last_write_time(sourcePath, fs::last_write_time(sourcePath) - std::chrono::seconds(5));
    ASSERT_TRUE(BackgroundCopy::resumable(record, sourcePath, destinationPath));
    fs::resize_file(destinationPath, 100);
    EXPECT_FALSE(BackgroundCopy::resumable(record, sourcePath, destinationPath));
    // A damaged record is no record.
    fs::resize_file(destinationPath, source.size());
    test::writeFile(record, std::string("quorvex output copy\nsource: x\n"));
    EXPECT_FALSE(BackgroundCopy::resumable(record, sourcePath, destinationPath));
}

TEST_F(BackgroundCopyTest, ASourceThatEndsEarlyFailsTheCopyWithTheDuplicationsMessage) {
    pace->allow(1);
    start();
    waitUntilCopied(kPiece);
    fs::resize_file(sourcePath, kPiece + 100);
    pace->allowAll();
    waitUntilEnded();
    EXPECT_FALSE(copy->finished());
    EXPECT_EQ(copy->error(),
              strprintf("'%s' ended after %llu of %llu bytes while it was copied", sourcePath.string().c_str(),
                        static_cast<unsigned long long>(kPiece + 100), static_cast<unsigned long long>(source.size())));
    EXPECT_TRUE(fs::exists(record));
}

TEST_F(BackgroundCopyTest, StoppingReleasesACopierWaitingForItsPace) {
    start();  // nothing allowed: the copier waits before piece 0
    stop();
    EXPECT_TRUE(pace->interrupted());
    EXPECT_TRUE(fs::exists(record));
}

}  // namespace
}  // namespace quorvex
