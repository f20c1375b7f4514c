// The output image right after a whole-file clone, against real files.
// The clone stands here as a file of zeros: whatever of it the stream
// leaves alone stays zero, so the file shows which pages the stream wrote
// whole and which bytes it took from the input.
#include "util/tocommon/run/cloned_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/game_image.h"
#include "support/temp_dir.h"
#include "util/error.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kPage = ClonedImageStream::kPageSize;

// Each test starts from a fresh pair of files of equal size, and `image` reads and writes over
// both. `expected` begins as a copy of the input and takes every write a test makes, so it is what
// reads must return.
class ClonedImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Eight whole pages and a part.
        input = test::patternBytes(8 * kPage + 1000, 23);
        test::writeFile(inputPath, input);
        test::writeFile(clonePath, std::vector<uint8_t>(input.size(), 0));
        expected = input;
        image = std::make_shared<ClonedImageStream>(std::make_shared<FileStream>(clonePath, FileMode::ReadWrite),
                                                    std::make_shared<FileStream>(inputPath, FileMode::Read));
    }
    // googletest calls this even when SetUp threw, and `image` is then still null.
    void TearDown() override {
        if (image) image->close();
    }

    std::vector<uint8_t> readImage(uint64_t offset, size_t count) {
        std::vector<uint8_t> bytes(count);
        image->setPosition(offset);
        image->readExact(bytes.data(), bytes.size());
        return bytes;
    }
    // The range must lie within `bytes`; nothing checks it.
    static std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, uint64_t offset, uint64_t count) {
        return {bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                bytes.begin() + static_cast<std::ptrdiff_t>(offset + count)};
    }

    // Declared before the two paths, whose initializers use it, and so destroyed after `image`.
    test::TempDir dir;
    fs::path inputPath = dir / "english.iso";
    fs::path clonePath = dir / "spanish.iso";
    std::vector<uint8_t> input, expected;
    std::shared_ptr<ClonedImageStream> image;
};

TEST_F(ClonedImageTest, WritesReachTheFileAsWholePagesAndReadsShowTheInputWithTheWrites) {
    EXPECT_EQ(readImage(0, input.size()), input) << "nothing written yet: the input's bytes";

    struct Case {
        const char* what;
        uint64_t offset, count;
    };
    // The cases share one image and build on each other, so their order matters: the last one
    // rewrites part of page 2, which the fourth has already filled.
    const Case cases[] = {
        {"a whole page", kPage, kPage},
        {"inside one page", 100, 200},
        {"across two pages, the first written before", 3000, 2000},
        {"many pages, both ends inside pages", 2 * kPage + 50, 4 * kPage + 100},
        {"inside the last, partial page", 8 * kPage + 10, 20},
        {"to the end of the file", 8 * kPage + 600, 400},
        {"inside a page written before", 2 * kPage + 10, 30},
    };
    // Nine entries, for eight whole pages and the part. They add up over the cases, since a page
    // once written must stay whole in the file.
    std::vector<bool> touched(9, false);
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = test::patternBytes(c.count, seed++);
        image->setPosition(c.offset);
        image->writeExact(bytes.data(), bytes.size());
        EXPECT_EQ(image->position(), c.offset + c.count);
        std::copy(bytes.begin(), bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(c.offset));
        // The last page is that of the last byte written. The first case ends exactly at 2 *
        // kPage; without the - 1 page 2 would count as written too.
        for (uint64_t page = c.offset / kPage; page <= (c.offset + c.count - 1) / kPage; ++page) touched[page] = true;

        EXPECT_EQ(readImage(0, expected.size()), expected);
        // Read while the image is still open, so a write has to reach the file without waiting for
        // close().
        const std::vector<uint8_t> file = test::readFile(clonePath);
        for (uint64_t page = 0; page < touched.size(); ++page) {
            // On page 8 this gives the 1000 bytes left, not a whole page.
            const uint64_t from = page * kPage, count = std::min<uint64_t>(kPage, file.size() - from);
            EXPECT_EQ(slice(file, from, count),
                      touched[page] ? slice(expected, from, count) : std::vector<uint8_t>(count, 0))
                << "page " << page << (touched[page] ? " written whole" : " left alone");
        }
    }
    // One page no case reached, which the stream never wrote.
    EXPECT_FALSE(touched[7]);
}

// The input shrinks to three pages after SetUp opened it, while the clone keeps its full size.
// Page 5 was never written, so its bytes can come only from the input.
TEST_F(ClonedImageTest, AnInputThatEndedEarlyIsNamed) {
    fs::resize_file(inputPath, 3 * kPage);
    try {
        readImage(5 * kPage, 10);
        FAIL() << "read past the input's end";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find("english.iso"), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace quorvex
