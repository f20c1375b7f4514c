// quorvex-tool pfs pack / ls / cat and embed, run as a translator would.
#include <gtest/gtest.h>

#include <random>

#include "support/run.h"
#include "support/temp_dir.h"
#include "util/pfs.h"
#include "util/vfs/file_stream.h"
#include "util/vfs/memory_stream.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using test::runOk;
using test::toolPath;

// The seed fixes the sequence, so equal arguments give equal text. The low byte of each generated
// number is kept, so NUL, newline and non-ASCII bytes all turn up and the content behaves like
// binary data.
std::string randomText(size_t n, unsigned seed) {
    std::mt19937 generator(seed);
    std::string text(n, '\0');
    for (char& c : text) c = static_cast<char>(generator());
    return text;
}

// A translation folder with nested directories, an empty file and an empty
// directory.
struct Tree {
    // Must stay the first member: root is initialised from it, and the folder has to outlive the
    // other members.
    test::TempDir dir;
    fs::path root = dir / "src";
    std::string big = randomText(300000, 7);
    Tree() {
        fs::create_directories(root / "images/ev");
        fs::create_directories(root / "empty");
        test::writeFile(root / "images/ev/X.TM2", std::string("tm2"));
        // The images directory already exists here because create_directories made it as the
        // parent of images/ev.
        test::writeFile(root / "images/bg.jpg", big);
        test::writeFile(root / "nothing.txt", std::string());
        test::writeFile(root / "version.patch", std::string("Quorvex 0.1\n"));
    }
};

TEST(PfsTool, PackListAndCatRoundTrip) {
    Tree tree;
    const std::string archive = (tree.dir / "patch.pfs").string();
    runOk({toolPath(), "pfs", "pack", tree.root.string(), archive});

    // Records: directory before content, names in byte order; data follows
    // the 41-byte header and the records, in record order.
    const uint64_t dataStart = 41 + (13 + 5) + (13 + 6) + (13 + 13) + (13 + 9) + (13 + 15) + (13 + 11) + (13 + 13);
    // A record takes 13 bytes plus its name, so the seven records add 163 bytes and dataStart is
    // 204. The image therefore lies at 204, X.TM2 at 300204, and nothing.txt and version.patch
    // both at 300207, since an empty file takes no room.
    const std::string expected =
        "D\t0\t0\tempty\n"
        "D\t0\t0\timages\n"
        "F\t" +
        std::to_string(dataStart) +
        "\t300000\timages/bg.jpg\n"
        "D\t0\t0\timages/ev\n"
        "F\t" +
        std::to_string(dataStart + 300000) +
        "\t3\timages/ev/X.TM2\n"
        "F\t" +
        std::to_string(dataStart + 300003) +
        "\t0\tnothing.txt\n"
        "F\t" +
        std::to_string(dataStart + 300003) + "\t12\tversion.patch\n";
    EXPECT_EQ(runOk({toolPath(), "pfs", "ls", archive}), expected);
    // The contents are 300000 + 3 + 0 + 12 = 300015 bytes, so the archive ends with the last
    // file's data and carries no trailer or padding.
    EXPECT_EQ(fs::file_size(archive), dataStart + 300015);

    // cat must emit the stored bytes exactly: an added newline or a newline conversion would break
    // this comparison with random bytes.
    EXPECT_EQ(runOk({toolPath(), "pfs", "cat", archive, "images/bg.jpg"}), tree.big);
    EXPECT_EQ(runOk({toolPath(), "pfs", "cat", archive, "images/ev/X.TM2"}), "tm2");
    EXPECT_EQ(runOk({toolPath(), "pfs", "cat", archive, "nothing.txt"}), "");
    EXPECT_EQ(runOk({toolPath(), "pfs", "cat", archive, "version.patch"}), "Quorvex 0.1\n");

    // The archive the tool wrote reads back with the program's reader.
    PFS pfs(std::make_shared<FileStream>(archive, FileMode::Read));
    // Three directories and four files; the root itself has no entry.
    EXPECT_EQ(pfs.entries.size(), 7u);
    EXPECT_FALSE(pfs.get("empty")->isFile());
    EXPECT_TRUE(pfs.get("empty")->children().empty());
}

TEST(PfsTool, EmptyDirectoryPacksToAnArchiveWithoutEntries) {
    test::TempDir dir;
    fs::create_directories(dir / "none");
    runOk({toolPath(), "pfs", "pack", (dir / "none").string(), (dir / "a.pfs").string()});
    // With no records and no data only the 41-byte header is left.
    EXPECT_EQ(fs::file_size(dir / "a.pfs"), 41u);
    EXPECT_EQ(runOk({toolPath(), "pfs", "ls", (dir / "a.pfs").string()}), "");
}

TEST(PfsTool, MoviePackRoundTrip) {
    Tree tree;
    const std::string plain = (tree.dir / "plain.pfs").string();
    const std::string pack = (tree.dir / "quorvex-movies.pak").string();
    runOk({toolPath(), "pfs", "pack", tree.root.string(), plain});
    runOk({toolPath(), "pfs", "pack", tree.root.string(), pack, "--movie"});

    // The listings match because the offsets describe the unscrambled archive; scrambling changes
    // byte values, not positions.
    EXPECT_EQ(runOk({toolPath(), "pfs", "ls", pack, "--movie"}), runOk({toolPath(), "pfs", "ls", plain}));
    EXPECT_EQ(runOk({toolPath(), "pfs", "cat", pack, "images/bg.jpg", "--movie"}), tree.big);

    // Stored bytes are the plain archive scrambled by position.
    std::vector<uint8_t> plainBytes = test::readFile(plain);
    std::vector<uint8_t> stored = test::readFile(pack);
    // An assertion rather than an expectation, because the loop below indexes plainBytes by the
    // size of stored.
    ASSERT_EQ(stored.size(), plainBytes.size());
    // Samples every 997th byte, about 300 positions spread over the file. The formula is computed
    // in a wider type and cut to its low eight bits before the comparison.
    for (size_t p = 0; p < stored.size(); p += 997)
        EXPECT_EQ(static_cast<uint8_t>(~((p % movieKeyModulus) + (stored[p] ^ movieKeyMask))), plainBytes[p]) << p;

    // Without --movie the pack is not an archive.
    auto result = test::run({toolPath(), "pfs", "ls", pack});
    // Exit code 1 means the command was understood but failed; usage errors give 2, as the table
    // in the Errors test shows.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "Invalid PFS stream\n");
}

TEST(PfsTool, Errors) {
    Tree tree;
    const std::string archive = (tree.dir / "patch.pfs").string();
    runOk({toolPath(), "pfs", "pack", tree.root.string(), archive});
    // err is compared in full when exitCode is 1. With exitCode 2 it is ignored and the usage text
    // is looked for instead, so those rows leave it empty.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string err;
    };
    // A failed lookup names the missing component and the directory searched, here nope and
    // images, rather than the whole path.
    const std::vector<Case> cases = {
        {{"pfs", "cat", archive, "images/nope"}, 1, "File 'nope' doesn't exists in 'images'\n"},
        {{"pfs", "cat", archive, "images"}, 1, "'images' is a directory\n"},
        {{"pfs", "pack", (tree.dir / "missing").string(), (tree.dir / "x.pfs").string()},
         1,
         "'" + (tree.dir / "missing").string() + "' is not a directory\n"},
        {{"pfs", "ls"}, 2, ""},
        {{"pfs", "unpack", archive}, 2, ""},
        {{"embed", (tree.dir / "x.bin").string()}, 2, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {toolPath()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto result = test::run(argv);
        // The failure message prints the second argument, so a new row needs at least two.
        EXPECT_EQ(result.exitCode, c.exitCode) << c.args[1];
        if (c.exitCode == 1) {
            EXPECT_EQ(result.err, c.err);
        } else {
            // Even a wrong embed call must print usage that includes the pack line.
            EXPECT_NE(result.err.find("quorvex-tool pfs pack DIR OUT [--movie]"), std::string::npos);
        }
    }
    // A failed pack leaves no output file behind.
    EXPECT_FALSE(fs::exists(tree.dir / "x.pfs"));
}

// The folders are layered in argument order. version.patch is in both and the later folder wins,
// while images is in both and its contents are merged.
TEST(PfsTool, EmbedImageUnpacksToTheMergedArchive) {
    Tree tree;
    fs::path overlay = tree.dir / "translation";
    fs::create_directories(overlay / "images");
    test::writeFile(overlay / "version.patch", std::string("Quorvex 0.2 ES\n"));
    test::writeFile(overlay / "images/new.jpg", std::string("new"));
    const std::string image = (tree.dir / "patch.bin").string();
    runOk({toolPath(), "embed", image, tree.root.string(), overlay.string()});

    std::vector<uint8_t> bytes = test::readFile(image);
    auto archive = unpackArchiveImage(bytes, nullptr);
    EXPECT_EQ(archive->get("version.patch")->readAll(),
              (std::vector<uint8_t>{'Q', 'u', 'o', 'r', 'v', 'e', 'x', ' ', '0', '.', '2', ' ', 'E', 'S', '\n'}));
    // The overlay has an images directory without bg.jpg, so this fails if a later directory
    // replaces an earlier one instead of joining it.
    auto big = archive->get("images/bg.jpg")->readAll();
    EXPECT_EQ(std::string(big.begin(), big.end()), tree.big);
    EXPECT_EQ(archive->get("images/new.jpg")->size(), 3u);
    EXPECT_TRUE(archive->exists("images/ev/X.TM2"));
    EXPECT_TRUE(archive->exists("empty"));
}

}  // namespace
}  // namespace quorvex
