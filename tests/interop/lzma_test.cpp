// The LZMA decoder against streams made by xz (XZ Utils), and xz reading
// what the toolbox's embed command stores.
#include <gtest/gtest.h>

#include <random>

#include "support/run.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/pfs.h"
#include "util/vfs/memory_stream.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// The generator is seeded with a constant, so each call with the same kind returns the same bytes.
// A kind that matches no branch falls through to the long runs; that is how "runs" is served, and
// a misspelt kind would get them too.
std::string sample(const std::string& kind) {
    std::mt19937 generator(42);
    if (kind == "empty") return {};
    if (kind == "one byte") return "a";
    if (kind == "text") {
        // Each line ends in the text's length so far modulo 977, so the lines are alike but not
        // identical: the first ends in 0, the second in 22.
        std::string text;
        while (text.size() < 200000) text += "Traduciendo vídeos " + std::to_string(text.size() % 977) + "\n";
        return text;
    }
    if (kind == "random") {
        std::string text(300000, '\0');
        for (char& c : text) c = static_cast<char>(generator());
        return text;
    }
    // Long runs: the decoder has to copy far back.
    std::string text;
    // 40 blocks of 50000 bytes make 2000000 in all. The letters cycle A, B, C, so a letter comes
    // back 150000 bytes after its last block began.
    for (int block = 0; block < 40; ++block) {
        std::string run(50000, static_cast<char>('A' + block % 3));
        // Up to 50 bytes per block are overwritten, fewer if a position is drawn twice.
        for (int i = 0; i < 50; ++i)
            run[static_cast<size_t>(generator()) % run.size()] = static_cast<char>(generator());
        text += run;
    }
    return text;
}

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// GoogleTest accepts only letters, digits and underscores in these names, and they must stay
// unique: "one byte" with "-9e" becomes "one_byte__9e".
std::string caseName(const ::testing::TestParamInfo<std::tuple<std::string, std::string>>& param) {
    std::string name = std::get<0>(param.param) + "_" + std::get<1>(param.param);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

class XzStreams : public ::testing::TestWithParam<std::tuple<std::string, std::string>> {};

TEST_P(XzStreams, DecodeExactly) {
    if (!test::haveProgram("xz")) GTEST_SKIP() << "xz is not installed";
    const auto& [kind, options] = GetParam();
    const std::string input = sample(kind);
    // xz writes "unknown size" and an end marker.
    std::string compressed = test::runOk({"xz", "--format=lzma", options, "-c"}, input);
    // An .lzma header is 13 bytes: one of properties, four of dictionary size, eight of output
    // size. The assertion stops the test before the fixed offsets below could run past a shorter
    // result.
    ASSERT_GE(compressed.size(), 13u);
    EXPECT_EQ(compressed.substr(5, 8), std::string(8, '\xFF'));
    EXPECT_EQ(lzmaDecompress(bytesOf(compressed)), bytesOf(input));

    // The same stream with the real size in the header, as the embedded
    // image carries it.
    std::vector<uint8_t> sized = bytesOf(compressed);
    // The low half of the size goes at offset 5 and the high half at 9. Zero is right for the high
    // half because the largest sample is 2000000 bytes. The end marker stays in the stream, so the
    // decoder has to accept a known size and a marker together.
    storeU32(&sized[5], static_cast<uint32_t>(input.size()));
    storeU32(&sized[9], 0);
    EXPECT_EQ(lzmaDecompress(sized), bytesOf(input));

    if (!input.empty()) {
        // An end marker before the announced size.
        storeU32(&sized[5], static_cast<uint32_t>(input.size() + 10));
        // EXPECT_THROW checks only the type, so the inner handler compares the message and
        // rethrows for the outer check to see.
        EXPECT_THROW(
            {
                try {
                    lzmaDecompress(sized);
                } catch (const Error& error) {
                    EXPECT_STREQ(error.what(), "Invalid LZMA stream output size");
                    throw;
                }
            },
            Error);
    }
}

// Five kinds times five option sets give 25 cases. The last two sets move lc, lp and pb away from
// the presets' defaults; xz requires lc + lp to be at most 4.
INSTANTIATE_TEST_SUITE_P(Lzma, XzStreams,
                         ::testing::Combine(::testing::Values("empty", "one byte", "text", "random", "runs"),
                                            ::testing::Values("-0", "-6", "-9e", "--lzma1=preset=6,lc=0,lp=2,pb=0",
                                                              "--lzma1=preset=3,lc=4,lp=0,pb=4")),
                         caseName);

TEST(Lzma, XzStreamWithGarbageFails) {
    if (!test::haveProgram("xz")) GTEST_SKIP() << "xz is not installed";
    std::vector<uint8_t> compressed = bytesOf(test::runOk({"xz", "--format=lzma", "-c"}, sample("text")));
    // Starting at 13 leaves the header intact, so the failure has to come from the compressed
    // data. Multiplying by 7 and adding 1 changes every byte it touches: 16 becomes 113.
    for (size_t i = 13; i < compressed.size(); i += 3) compressed[i] = static_cast<uint8_t>(compressed[i] * 7 + 1);
    std::string message;
    try {
        lzmaDecompress(compressed);
    } catch (const Error& error) {
        message = error.what();
    }
    // If nothing was thrown, the message is still empty and matches neither text, so the check
    // fails.
    EXPECT_TRUE(message == "Invalid LZMA stream" || message == "Invalid LZMA stream output size") << message;
}

TEST(Lzma, XzDecodesWhatWeCompress) {
    if (!test::haveProgram("xz")) GTEST_SKIP() << "xz is not installed";
    for (const std::string kind : {"empty", "text", "random"}) {
        const std::string input = sample(kind);
        std::vector<uint8_t> packed = lzmaCompress(bytesOf(input));
        EXPECT_EQ(test::runOk({"xz", "--format=lzma", "-d", "-c"}, std::string(packed.begin(), packed.end())), input)
            << kind;
    }
}

// The toolbox's embedded image, with its outer layer undone by hand, is an
// .lzma file that xz decodes into the archive "pfs pack" writes: the same
// records and bytes, the data laid out in the order the program reads it
// (the version text before the pictures).
TEST(Lzma, EmbedImageIsAnLzmaFileOfThePackedArchive) {
    if (!test::haveProgram("xz")) GTEST_SKIP() << "xz is not installed";
    test::TempDir dir;
    fs::create_directories(dir / "src/images");
    test::writeFile(dir / "src/version.patch", std::string("Quorvex 0.1\n"));
    test::writeFile(dir / "src/images/bg.jpg", sample("random"));
    // Both outputs are written beside src, not inside it, so the second command does not pack the
    // first one's result.
    test::runOk({test::toolPath(), "embed", (dir / "patch.bin").string(), (dir / "src").string()});
    test::runOk({test::toolPath(), "pfs", "pack", (dir / "src").string(), (dir / "patch.pfs").string()});

    std::vector<uint8_t> image = test::readFile(dir / "patch.bin");
    // The position is added before the XOR, and both depend on i, so the loop must start at the
    // file's first byte. At i = 300 it adds 44 and uses key byte 6.
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(((image[i] + i % 256) % 256) ^ archiveKey7[i % 7]);
    std::string decoded = test::runOk({"xz", "--format=lzma", "-d", "-c"}, std::string(image.begin(), image.end()));
    PFS embedded(std::make_shared<MemoryStream>(bytesOf(decoded)));
    PFS packed(std::make_shared<MemoryStream>(test::readFile(dir / "patch.pfs")));
    // The loop indexes both lists with the same i, so the counts must agree first; it also
    // requires the records to come in the same order.
    ASSERT_EQ(embedded.entries.size(), packed.entries.size());
    for (size_t i = 0; i < packed.entries.size(); ++i) {
        PFS_Entry& mine = *embedded.entries[i];
        PFS_Entry& theirs = *packed.entries[i];
        EXPECT_EQ(mine.path, theirs.path);
        EXPECT_EQ(mine.isDirectory, theirs.isDirectory) << theirs.path;
        if (!theirs.isDirectory) {
            EXPECT_EQ(mine.readAll(), theirs.readAll()) << theirs.path;
        }
    }
    auto offsetOf = [](PFS& archive, const char* path) {
        return std::dynamic_pointer_cast<PFS_Entry>(archive.get(path))->offset;
    };
    // The loop above compares paths, kinds and contents but not where the data lies, so the
    // opposite layouts are checked here by offset.
    EXPECT_LT(offsetOf(embedded, "version.patch"), offsetOf(embedded, "images/bg.jpg"));
    EXPECT_GT(offsetOf(packed, "version.patch"), offsetOf(packed, "images/bg.jpg"));
}

}  // namespace
}  // namespace quorvex
