/*
 * Exercises an archive format from both ends: archives are built in memory from item lists, read
 * back through PFS and compared by path, name and bytes. Filters sit between an archive and its
 * stored bytes, and their expected output is worked out here from the keys and the byte position.
 * Packed images add LZMA and can still be unpacking while entries are read, so some tests damage
 * such images or read them from several threads. Failures are compared by their message through
 * errorOf. The tests that use FS::patch share that one global, so they set it before reading and
 * reset it once their threads are joined.
 */
#include "util/pfs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "support/error_of.h"
#include "support/pfs_archive.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/tocommon/run/work_area.h"
#include "util/vfs/memory_stream.h"

namespace quorvex {
namespace {

using test::archiveBytes;
using test::ArchiveItem;
using test::makeArchive;

using test::errorOf;

// Copies by range, so zero bytes inside the data are kept and the length stays exact.
std::string textOf(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<std::string> namesOf(const std::vector<ContainerPtr>& nodes) {
    std::vector<std::string> names;
    for (const auto& node : nodes) names.push_back(node->name);
    return names;
}

// The cast is unchecked: the nodes must all be PFS_Entry objects, as children() of a PFS archive
// gives them.
std::vector<std::string> pathsOf(const std::vector<ContainerPtr>& nodes) {
    std::vector<std::string> paths;
    for (const auto& node : nodes) paths.push_back(std::static_pointer_cast<PFS_Entry>(node)->path);
    return paths;
}

// The output of mt19937 is fixed by the C++ standard, so a seed gives the same text on every
// platform. The cast keeps the low eight bits of each number, so zero bytes and values above 127
// occur, and the text hardly compresses.
std::string randomText(size_t n, unsigned seed) {
    std::mt19937 generator(seed);
    std::string text(n, '\0');
    for (char& c : text) c = static_cast<char>(generator());
    return text;
}

// A tree with the entries the children rule has to tell apart: a directory
// whose name merely extends a sibling's (ev.undub beside ev), one that
// starts with the same letters (evil), nested levels and a root file.
const std::vector<ArchiveItem> kTree = {
    {"images", std::nullopt},
    {"images/ev", std::nullopt},
    {"images/ev/X.TM2", "tm2 data"},
    {"images/ev.undub", std::nullopt},
    {"images/ev.undub/Y.TM2", "undub data"},
    {"images/evil", "evil"},
    {"images/ev/sub", std::nullopt},
    {"images/ev/sub/Z", "deep"},
    {"version.patch", "Quorvex 0.1\n"},
};

// Pins the on-disk layout by literal offsets, so that a matching mistake in writer and reader
// cannot go unnoticed. A record is a 4-byte data offset, a 4-byte length, a directory byte at 8, a
// 4-byte path length at 9 and the path from 13 on.
TEST(Pfs, WriterLaysOutHeaderRecordsAndData) {
    std::vector<uint8_t> bytes = archiveBytes({{"d", std::nullopt}, {"d/f", "xyz"}});
    // 41 header bytes, records of 13 + path bytes, then the data.
    ASSERT_EQ(bytes.size(), 41u + (13 + 1) + (13 + 3) + 3);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 9), "Quillmark");
    // The entry count takes bytes 37 to 40, the last ones of the 41-byte header.
    EXPECT_EQ(loadU32(&bytes[37]), 2u);
    EXPECT_EQ(bytes[41 + 8], 1);             // d is a directory
    EXPECT_EQ(loadU32(&bytes[41 + 9]), 1u);  // path length
    const size_t second = 41 + 14;
    // Offsets count from the start of the archive, not from the end of the records: 41 + 14 + 16 =
    // 71.
    EXPECT_EQ(loadU32(&bytes[second]), 71u);     // offset of f's data
    EXPECT_EQ(loadU32(&bytes[second + 4]), 3u);  // its length
    EXPECT_EQ(bytes[second + 8], 0);
    EXPECT_EQ(std::string(bytes.begin() + 71, bytes.end()), "xyz");
}

TEST(Pfs, LoadsRecordsInOrder) {
    auto archive = makeArchive(kTree);
    ASSERT_EQ(archive->entries.size(), kTree.size());
    for (size_t i = 0; i < kTree.size(); ++i) {
        PFS_Entry& entry = *archive->entries[i];
        EXPECT_EQ(entry.path, kTree[i].path);
        // An item without content stands for a directory. An item with an empty string is still a
        // file, so has_value() decides here and not the size.
        EXPECT_EQ(entry.isDirectory, !kTree[i].content.has_value());
        EXPECT_EQ(entry.isFile(), kTree[i].content.has_value());
        if (kTree[i].content) {
            EXPECT_EQ(entry.length, kTree[i].content->size());
        }
    }
    // The name is the last part of the path, while the root has neither a name nor a path.
    EXPECT_EQ(archive->entries[2]->name, "X.TM2");
    EXPECT_EQ(archive->entries[0]->name, "images");
    EXPECT_EQ(archive->name, "");
    EXPECT_EQ(archive->path, "");
}

// The root exists even without a single record, since the empty name asks for the container
// itself.
TEST(Pfs, EmptyArchiveHasNoChildren) {
    auto archive = makeArchive({});
    EXPECT_TRUE(archive->entries.empty());
    EXPECT_TRUE(archive->children().empty());
    EXPECT_TRUE(archive->exists(""));
    EXPECT_FALSE(archive->exists("version.patch"));
}

// A child's path starts with the directory's path, and what remains is not empty and has no '/'
// after its first character. Below images/ev, "images/evil" leaves "il" and is listed,
// "images/ev/sub" leaves "/sub" and is listed, but "images/ev.undub/Y.TM2" leaves ".undub/Y.TM2"
// and is not.
TEST(Pfs, ChildrenRuleWithItsPrefixQuirk) {
    auto archive = makeArchive(kTree);
    struct Case {
        std::string directory;
        std::vector<std::string> paths;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"", {"images", "version.patch"}, {"images", "version.patch"}},
        {"images", {"images/ev", "images/ev.undub", "images/evil"}, {"ev", "ev.undub", "evil"}},
        // Names that only extend "ev" are listed below images/ev as well.
        {"images/ev",
         {"images/ev/X.TM2", "images/ev.undub", "images/evil", "images/ev/sub"},
         {"X.TM2", "ev.undub", "evil", "sub"}},
        {"images/ev.undub", {"images/ev.undub/Y.TM2"}, {"Y.TM2"}},
        {"images/ev/sub", {"images/ev/sub/Z"}, {"Z"}},
        {"images/ev/X.TM2", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory);
        // Both branches give a reference to a list kept by the node. It outlives the pointer
        // returned by get() because the archive itself holds its entries.
        const auto& node = c.directory.empty() ? archive->children() : archive->get(c.directory)->children();
        EXPECT_EQ(pathsOf(node), c.paths);
        EXPECT_EQ(namesOf(node), c.names);
    }
}

// "c/d" stays hidden because no record for "c" exists: the reader does not invent missing parent
// directories.
TEST(Pfs, RootTakesPathsWithoutSlashAfterTheFirstCharacter) {
    auto archive = makeArchive({{"a", "1"}, {"/b", "2"}, {"c/d", "3"}, {"", "4"}});
    // "/b" has no '/' after its first character; the empty path is the
    // root's own.
    EXPECT_EQ(pathsOf(archive->children()), (std::vector<std::string>{"a", "/b"}));
    EXPECT_EQ(namesOf(archive->children()), (std::vector<std::string>{"a", "b"}));
}

// The same address twice means the list is built once and then reused, so callers may hold a
// reference to it while the archive lives.
TEST(Pfs, ChildListIsKept) {
    auto archive = makeArchive(kTree);
    const auto* first = &archive->get("images")->children();
    EXPECT_EQ(first, &archive->get("images")->children());
}

// Lookup goes part by part through the child lists, so whatever the children rule lists can also
// be walked through. "images/ev/ev.undub/Y.TM2" has no record of its own, yet it is found: ev
// lists ev.undub as a child, and that one lists Y.TM2.
TEST(Pfs, Exists) {
    auto archive = makeArchive(kTree);
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"images", true},
        {"images/ev/X.TM2", true},
        {"images/ev/Nope.TM2", false},
        {"images/ev/sub/Z", true},
        {"images/ev/ev.undub/Y.TM2", true},  // through the quirk
        {"nope/X.TM2", false},
        {"version.patch", true},
        {"version.patch/x", false},
        {"images/", true},  // an empty rest asks the directory itself
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(archive->exists(name), expected) << name;
    EXPECT_TRUE(archive->get("images/ev")->exists(""));
    EXPECT_TRUE(archive->get("images/ev")->exists("X.TM2"));
}

TEST(Pfs, ReadsEntriesAndReportsMissingOnes) {
    auto archive = makeArchive(kTree);
    EXPECT_EQ(textOf(archive->get("images/ev/X.TM2")->readAll()), "tm2 data");
    EXPECT_EQ(textOf(archive->get("images/ev/sub/Z")->readAll()), "deep");
    // A leading "." part is skipped, so this is the same entry as "version.patch".
    EXPECT_EQ(textOf(archive->get("./version.patch")->readAll()), "Quorvex 0.1\n");
    EXPECT_EQ(archive->get("images/ev.undub/Y.TM2")->size(), 10u);
    // The message names only the part that was not found and the directory searched for it, not
    // the whole path.
    EXPECT_EQ(errorOf([&] { archive->get("images/ev/Nope.TM2"); }), "File 'Nope.TM2' doesn't exists in 'ev'");
}

// The end must be known from the length alone, before any read. The second entry puts data into
// the archive that a read not limited by that length could reach.
TEST(Pfs, ZeroLengthEntryEndsAtOnce) {
    auto archive = makeArchive({{"empty", ""}, {"after", "data"}});
    StreamPtr stream = archive->get("empty")->open(FileMode::Read);
    EXPECT_TRUE(stream->eof());
    EXPECT_EQ(stream->size(), 0u);
    uint8_t byte;
    EXPECT_EQ(stream->read(&byte, 1), 0u);
    EXPECT_TRUE(archive->get("empty")->readAll().empty());
}

// Both windows read from the one stream of the archive, so each has to keep its own position.
// Reading one byte from each in turn would mix up the results if they relied on the position the
// other left behind.
TEST(Pfs, EntryWindowsAreIndependentAndLeaveTheArchiveAlone) {
    auto archive = makeArchive({{"a", "AAAAAAAA"}, {"b", "BBBBBBBB"}});
    StreamPtr a = archive->get("a")->realopen(FileMode::Read);
    StreamPtr b = archive->get("b")->realopen(FileMode::Read);
    // An arbitrary position set from outside; the check after the loop shows that reads through
    // the windows put it back.
    archive->stream()->setPosition(5);
    std::string got;
    char c;
    for (int i = 0; i < 4; ++i) {
        a->readExact(&c, 1);
        got += c;
        b->readExact(&c, 1);
        got += c;
    }
    EXPECT_EQ(got, "ABABABAB");
    EXPECT_EQ(archive->stream()->position(), 5u);
    a->close();  // a window closes without closing the archive
    EXPECT_TRUE(archive->stream()->isOpen());
    EXPECT_EQ(textOf(archive->get("b")->readAll()), "BBBBBBBB");
}

TEST(Pfs, RejectsDamagedArchives) {
    const std::vector<uint8_t> good = archiveBytes({{"dir", std::nullopt}, {"dir/file", "content"}});
    // Works on a copy with one 32-bit field overwritten, so each case has a single fault and the
    // rest of the archive stays valid.
    auto patched = [&](size_t at, uint32_t value) {
        std::vector<uint8_t> bytes = good;
        storeU32(&bytes[at], value);
        return bytes;
    };
    // The first record takes 13 bytes plus the 3 of "dir", so the second starts at 57. Its length
    // field is then at 61 and its path length at 66.
    const size_t secondRecord = 41 + 13 + 3;
    struct Case {
        std::string what;
        std::vector<uint8_t> bytes;
        std::string message;
    };
    std::vector<uint8_t> badMagic = good;
    badMagic[3] = 'X';
    // The checks run in file order and each has its own message. The archive is 41 + 16 + 21 + 7 =
    // 85 bytes long. With a count of 3 the third record would start at 78, where only the 7 data
    // bytes are left, too few for the 13 fixed bytes, hence "record 2", counted from zero.
    const std::vector<Case> cases = {
        {"empty stream", {}, "Invalid PFS stream"},
        {"short magic", std::vector<uint8_t>(good.begin(), good.begin() + 5), "Invalid PFS stream"},
        {"wrong magic", badMagic, "Invalid PFS stream"},
        {"no count", std::vector<uint8_t>(good.begin(), good.begin() + 39),
         "Invalid PFS stream: the header is truncated"},
        {"huge count", patched(37, 0xFFFFFFFF),
         "Invalid PFS stream: 4294967295 entries do not fit in " + std::to_string(good.size()) + " bytes"},
        {"count past the records", patched(37, 3), "Invalid PFS stream: record 2 is truncated"},
        {"huge path length", patched(secondRecord + 9, 0x7FFFFFFF),
         "Invalid PFS stream: the path of record 1 runs past the end"},
        {"data past the end", patched(secondRecord + 4, 1000),
         "Invalid PFS stream: entry 'dir/file' lies outside the archive"},
        {"offset past the end", patched(secondRecord, 0xFFFFFFF0),
         "Invalid PFS stream: entry 'dir/file' lies outside the archive"},
    };
    for (const Case& c : cases) {
        // All damage is found in the constructor, so an archive that could be opened has file
        // entries that lie within its bytes.
        EXPECT_EQ(errorOf([&] { PFS archive(std::make_shared<MemoryStream>(c.bytes)); }), c.message) << c.what;
    }
    // A directory's offset and length are not used, so they are not checked.
    EXPECT_NO_THROW(PFS(std::make_shared<MemoryStream>(patched(41, 0xFFFFFFFF))));
}

// The key depends on the absolute position in the stream and not on where a read starts, so the
// test begins in the middle. At position 300 the raw byte is 300 * 31 + 7 = 9307, or 91 in eight
// bits; adding 300 % 256 = 44 gives 135, which is then XORed with archiveKey13[1], since 300 % 13
// is 1.
TEST(Pfs, DecodeFilterUndoesTheInnerLayer) {
    std::vector<uint8_t> raw(700);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 31 + 7);
    auto source = std::make_shared<MemoryStream>(raw);
    PFS_Decode filter(source);
    filter.setPosition(300);
    std::vector<uint8_t> got(200);
    filter.readExact(got);
    for (size_t i = 0; i < got.size(); ++i) {
        const size_t p = 300 + i;
        EXPECT_EQ(got[i], static_cast<uint8_t>(((raw[p] + p % 256) % 256) ^ archiveKey13[p % 13])) << p;
    }
    EXPECT_EQ(filter.position(), 500u);
    EXPECT_EQ(filter.size(), 700u);
    // Writing passes through unchanged.
    filter.setPosition(0);
    filter.writeExact(std::vector<uint8_t>{1, 2, 3});
    EXPECT_EQ(source->data()[1], 2);
}

// Encoding inverts the byte, subtracts the position modulo movieKeyModulus and XORs the mask.
// Decoding takes the steps back in reverse: XOR, add, invert. Each direction is also checked
// against its formula, because a pair of filters could undo each other and still not match the
// stored format.
TEST(Pfs, MovieFiltersAreInverses) {
    // The second start makes the key wrap after two bytes, inside the buffer. The third begins
    // some periods in, and the last lies above 4 GiB, where a position cut to 32 bits would turn
    // into 5.
    const std::vector<uint64_t> starts = {0, movieKeyModulus - 2, 3 * uint64_t{movieKeyModulus} + 100,
                                          (1ull << 32) + 5};
    for (uint64_t start : starts) {
        SCOPED_TRACE(start);
        std::vector<uint8_t> plain(2500);
        for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 13 + start);

        std::vector<uint8_t> stored = plain;
        // The using declarations make encode callable from the test and take over the
        // constructors. The stream behind the filter stays empty, since encode works on the buffer
        // and the position it is given.
        struct Encoder : MovieEnCrypt {
            using MovieEnCrypt::encode;
            using MovieEnCrypt::MovieEnCrypt;
        } encoder(std::make_shared<MemoryStream>());
        encoder.encode(stored.data(), stored.size(), start);
        for (size_t i = 0; i < plain.size(); i += 97) {
            const uint64_t p = start + i;
            // The byte is widened before it is inverted and the subtraction may wrap below zero;
            // the inner cast brings the result back to eight bits before the XOR.
            EXPECT_EQ(stored[i],
                      static_cast<uint8_t>(static_cast<uint8_t>(~plain[i] - p % movieKeyModulus) ^ movieKeyMask));
        }

        struct Decoder : MovieDeCrypt {
            using MovieDeCrypt::decode;
            using MovieDeCrypt::MovieDeCrypt;
        } decoder(std::make_shared<MemoryStream>());
        std::vector<uint8_t> back = stored;
        decoder.decode(back.data(), back.size(), start);
        EXPECT_EQ(back, plain);
        for (size_t i = 0; i < stored.size(); i += 89) {
            const uint64_t p = start + i;
            EXPECT_EQ(back[i], static_cast<uint8_t>(~((p % movieKeyModulus) + (stored[i] ^ movieKeyMask))));
        }
    }
}

TEST(Pfs, MoviePackReadsThroughTheFilter) {
    std::vector<ArchiveItem> items = {{"MOV1.PSS", randomText(5000, 1)}, {"sub", std::nullopt}, {"sub/MOV2.PSS", "x"}};
    auto stored = std::make_shared<MemoryStream>();
    {
        // The scope ends the writer before the stored bytes are looked at.
        MovieEnCrypt writer(stored);
        writer.writeExact(archiveBytes(items));
    }
    // The magic must not be readable in the stored form; the last check relies on this, as opening
    // the pack without the filter has to fail.
    EXPECT_NE(std::string(stored->data().begin(), stored->data().begin() + 9), "Quillmark");
    PFS pack(std::make_shared<MovieDeCrypt>(stored));
    EXPECT_EQ(textOf(pack.get("sub/MOV2.PSS")->readAll()), "x");
    // The content is optional, and comparing it with a string is true only if it is set and equal.
    EXPECT_EQ(textOf(pack.get("MOV1.PSS")->readAll()), items[0].content);
    EXPECT_EQ(errorOf([&] { PFS plain(stored); }), "Invalid PFS stream");
}

// Archives made once by an earlier build (tests/fixtures): whatever the
// writer does today, what players already hold must still read.
std::filesystem::path fixture(const char* name) {
    return std::filesystem::path(QUORVEX_SOURCE_DIR) / "tests/fixtures" / name;
}

// Computes a file's expected bytes from a rule on their index, so the contents of the fixtures
// need not be written out here.
std::string bytesBy(size_t n, const std::function<uint8_t(size_t)>& byte) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(byte(i));
    return bytes;
}

// Every entry of the archive in record order: "D path" or "F path" followed
// by the file's bytes.
std::vector<std::pair<std::string, std::string>> unpacked(PFS& archive) {
    std::vector<std::pair<std::string, std::string>> result;
    for (const auto& entry : archive.entries) {
        if (entry->isDirectory) {
            result.emplace_back("D " + entry->path, "");
        } else {
            result.emplace_back("F " + entry->path, textOf(entry->readAll()));
            entry->close();
        }
    }
    return result;
}

// The expected list covers every record in order, so a lost, added or moved entry fails as well as
// a changed byte. The cast in the rule wraps at 256: byte 7 of EV01.TM2 is 7 * 37 + 11 = 270,
// stored as 14.
TEST(Pfs, AnArchiveImageOfAnEarlierBuildUnpacksToTheSameBytes) {
    std::vector<uint8_t> image = test::readFile(fixture("archive.img"));
    std::shared_ptr<PFS> archive = unpackArchiveImage(image, nullptr);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"F empty.bin", ""},
        {"D images", ""},
        {"D images/ev", ""},
        {"F images/ev/EV01.TM2", bytesBy(600, [](size_t i) { return static_cast<uint8_t>(i * 37 + 11); })},
        {"D text", ""},
        {"F text/README.TXT", "Texto de prueba: aeiou.\r\n"},
        {"F version.patch", "fixture 1\n"},
    };
    EXPECT_EQ(unpacked(*archive), expected);
}

// The rule for OP.PSS wraps too: byte 16 is 16 * 16 + 5 = 261, stored as 5.
TEST(Pfs, AMoviePackOfAnEarlierBuildReadsToTheSameBytes) {
    PFS pack(std::make_shared<MovieDeCrypt>(std::make_shared<MemoryStream>(test::readFile(fixture("movies.pak")))));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"D MOVIE", ""},
        {"F MOVIE/ED.PSS", bytesBy(300, [](size_t i) { return static_cast<uint8_t>(i ^ 0x5A); })},
        {"F MOVIE/OP.PSS", bytesBy(5000, [](size_t i) { return static_cast<uint8_t>(i * i + 5); })},
    };
    EXPECT_EQ(unpacked(pack), expected);
}

// The image is the plain archive, compressed with LZMA and covered by the outer layer. The inner
// layer is not part of the image: it is put on when the image is unpacked, so that memory does not
// show the plain archive.
TEST(Pfs, EmbeddedImageRoundTripWipesAndKeepsTheInnerForm) {
    std::vector<ArchiveItem> items = {
        {"version.patch", "Quorvex 0.1\n"}, {"images", std::nullopt}, {"images/bg.jpg", randomText(20000, 2)}};
    const std::vector<uint8_t> plain = archiveBytes(items);
    std::vector<uint8_t> image = buildEmbeddedImage(plain);

    // Undoing the outer layer by hand gives the LZMA header with the size.
    std::vector<uint8_t> compressed = image;
    // The outer layer has the same shape as the inner one but a 7-byte key: at position 300 it
    // adds 44 and XORs archiveKey7[6].
    for (size_t i = 0; i < compressed.size(); ++i)
        compressed[i] = static_cast<uint8_t>(((compressed[i] + i % 256) % 256) ^ archiveKey7[i % 7]);
    // An LZMA header holds the unpacked size in eight bytes from offset 5, low byte first, so the
    // upper half at offset 9 is zero here.
    EXPECT_EQ(loadU32(&compressed[5]), plain.size());
    EXPECT_EQ(loadU32(&compressed[9]), 0u);
    EXPECT_EQ(lzmaDecompress(compressed), plain);

    // The archive keeps a pointer to this lock, so the lock is declared first and is destroyed
    // after the archive.
    std::recursive_mutex lock;
    auto archive = unpackArchiveImage(image, &lock);
    EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(archive->lock(), &lock);
    EXPECT_EQ(textOf(archive->get("version.patch")->readAll()), "Quorvex 0.1\n");
    EXPECT_EQ(textOf(archive->get("images/bg.jpg")->readAll()), items[2].content);

    // In memory the archive is kept only in its inner form.
    auto filter = std::dynamic_pointer_cast<PFS_Decode>(archive->stream());
    ASSERT_TRUE(filter);
    auto memory = std::dynamic_pointer_cast<UnpackingArchiveStream>(filter->source());
    ASSERT_TRUE(memory);
    const std::span<const uint8_t> inner = memory->bytes();
    ASSERT_EQ(inner.size(), plain.size());
    // The reverse of what PFS_Decode does: first XOR with the key, then subtract the position.
    // Decoding adds the position and XORs again, which gives back the plain byte.
    for (size_t i = 0; i < plain.size(); i += 101)
        EXPECT_EQ(inner[i], static_cast<uint8_t>((plain[i] ^ archiveKey13[i % 13]) - i % 256)) << i;
}

// The archive is unpacked while it is read: its first entries come before
// the rest is unpacked, the last ones wait for their bytes, and every entry
// reads the same from several threads at once.
// An archive of a version text and pictures that do not compress, and its
// embedded image: unpacking it takes a good part of a second, long after
// its first entry is there. Made once (compressing it takes seconds).
struct SlowToUnpack {
    std::vector<ArchiveItem> items;
    std::vector<uint8_t> image;
};
const SlowToUnpack& slowToUnpack() {
    // A local static is initialized once, even if several threads get here together. Callers get a
    // const reference and must copy the image before unpacking it, because unpacking wipes the
    // buffer it is given.
    static const SlowToUnpack archive = [] {
        SlowToUnpack made;
        made.items = {{"version.patch", "Quorvex 0.1\n"}, {"pictures", std::nullopt}};
        // 24 pictures of 400000 bytes each, every one with its own seed. In the item list they
        // take indexes 2 to 25, after the version text and the directory.
        for (int i = 0; i < 24; ++i)
            made.items.push_back({strprintf("pictures/%02d.tm2", i), randomText(400000, static_cast<uint32_t>(i + 5))});
        made.image = buildEmbeddedImage(archiveBytes(made.items));
        return made;
    }();
    return archive;
}

TEST(Pfs, AnArchiveReadWhileItIsUnpackedGivesEveryEntryWhole) {
    const std::vector<ArchiveItem>& items = slowToUnpack().items;
    std::vector<uint8_t> image = slowToUnpack().image;
    std::recursive_mutex lock;
    auto archive = unpackArchiveImage(image, &lock);
    // The buffer is already zero when the call returns, so the unpacking that goes on cannot
    // depend on it.
    EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == 0; })) << "wiped at once";
    std::vector<std::thread> readers;
    // One string per thread, so the threads write without a lock; they are read only after the
    // joins.
    std::vector<std::string> failures(4);
    for (size_t t = 0; t < failures.size(); ++t)
        readers.emplace_back([&, t] {
            // From the last entry back, or from the first on.
            for (size_t k = 0; k < items.size(); ++k) {
                // Threads with an even t go backward and ask for the last entry first, which must
                // wait for its bytes, while the others go forward through entries that come
                // earlier.
                const ArchiveItem& item = items[t % 2 ? k : items.size() - 1 - k];
                if (!item.content) continue;
                std::vector<uint8_t> bytes;
                {
                    // Held over get, readAll and close together, because all threads get the same
                    // entry objects and one must not close an entry while another reads it. The
                    // mutex is recursive, so taking it again further in does not block the thread
                    // that holds it.
                    std::lock_guard<std::recursive_mutex> hold(lock);
                    ContainerPtr entry = archive->get(item.path);
                    bytes = entry->readAll();
                    entry->close();
                }
                if (textOf(bytes) != *item.content) failures[t] += item.path + " ";
            }
        });
    for (std::thread& reader : readers) reader.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
    EXPECT_NO_THROW(waitUntilUnpacked(*archive));
}

TEST(Pfs, DamagedEmbeddedImageFailsAndIsWiped) {
    std::vector<uint8_t> image = buildEmbeddedImage(archiveBytes({{"a", "b"}}));
    // Byte 20 lies behind the 13-byte LZMA header, so the announced size stays right and only the
    // compressed data is damaged.
    image[20] ^= 0x55;
    image.resize(image.size() - 3);
    // The header is whole, so the error comes from reading the archive or
    // from the wait for its end.
    std::string message = errorOf([&] { waitUntilUnpacked(*unpackArchiveImage(image, nullptr)); });
    EXPECT_TRUE(message == "Invalid LZMA stream" || message == "Invalid LZMA stream output size") << message;
    // The wipe does not depend on success: a failed image is cleared as well.
    EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == 0; }));

    // A stream cut after its first entries: those read, the wait fails.
    std::vector<ArchiveItem> items = {{"first", "uno"}, {"last", randomText(300000, 9)}};
    std::vector<uint8_t> cut = buildEmbeddedImage(archiveBytes(items));
    // The random data does not compress, so half the image still covers the header, the records
    // and the 3 bytes of "first", but not the end of "last".
    cut.resize(cut.size() / 2);
    std::shared_ptr<PFS> archive = unpackArchiveImage(cut, nullptr);
    EXPECT_EQ(textOf(archive->get("first")->readAll()), "uno");
    // A reader waiting for bytes that will never come has to get the unpacking error instead of
    // waiting on. The later wait for the whole archive reports the same error again.
    EXPECT_EQ(errorOf([&] { archive->get("last")->readAll(); }), "Invalid LZMA stream output size");
    EXPECT_EQ(errorOf([&] { waitUntilUnpacked(*archive); }), "Invalid LZMA stream output size");

    // A valid stream that does not hold an archive.
    std::vector<uint8_t> notArchive = buildEmbeddedImage(std::vector<uint8_t>(100, 'z'));
    // Here the call itself throws, since it reads the header of the archive before it returns. A
    // stream cut further back fails only later, in a read or in the wait.
    EXPECT_EQ(errorOf([&] { unpackArchiveImage(notArchive, nullptr); }), "Invalid PFS stream");
}

// Builds the 13-byte LZMA header: one property byte, four bytes of dictionary size and eight bytes
// of unpacked size, low byte first. A size of 1000 is stored as E8 03 followed by six zeros.
std::vector<uint8_t> lzmaHeader(uint8_t properties, uint32_t dictionary, uint64_t size) {
    std::vector<uint8_t> header(13);
    header[0] = properties;
    storeU32(&header[1], dictionary);
    for (int i = 0; i < 8; ++i) header[5 + i] = static_cast<uint8_t>(size >> (8 * i));
    return header;
}

TEST(Lzma, CompressRoundTripAndPrefixDecoding) {
    // The random part does not shrink and the run of 'q' almost vanishes, so the input has both
    // kinds of data and the result is still smaller.
    const std::string text = randomText(3000, 3) + std::string(50000, 'q');
    std::vector<uint8_t> input(text.begin(), text.end());
    std::vector<uint8_t> packed = lzmaCompress(input);
    EXPECT_LT(packed.size(), input.size());
    EXPECT_EQ(lzmaDecompress(packed), input);

    // Only the low 32 bits of the size are used.
    std::vector<uint8_t> highBits = packed;
    // Byte 12 is the top byte of the size field; a decoder that used all 64 bits would take the
    // size for more than 2^56 and refuse it.
    highBits[12] = 0x01;
    EXPECT_EQ(lzmaDecompress(highBits), input);
    // A header that announces fewer bytes gets exactly that many.
    std::vector<uint8_t> shorter = packed;
    storeU32(&shorter[5], 1000);
    EXPECT_EQ(lzmaDecompress(shorter), std::vector<uint8_t>(input.begin(), input.begin() + 1000));
    // A zero size needs no data at all.
    EXPECT_TRUE(lzmaDecompress(lzmaHeader(0x5D, 1 << 16, 0)).empty());
    EXPECT_TRUE(lzmaDecompress(lzmaCompress({})).empty());
}

TEST(Lzma, Errors) {
    std::vector<uint8_t> valid = lzmaCompress(std::vector<uint8_t>(5000, 'a'));
    auto withSize = [&](uint64_t size) {
        std::vector<uint8_t> bytes = valid;
        for (int i = 0; i < 8; ++i) bytes[5 + i] = static_cast<uint8_t>(size >> (8 * i));
        return bytes;
    };
    std::vector<uint8_t> badProperties = valid;
    // The property byte is (pb * 5 + lp) * 9 + lc with lc below 9 and lp and pb below 5, so 224 is
    // the largest valid value and 225 the first bad one.
    badProperties[0] = 225;
    std::vector<uint8_t> garbage = lzmaHeader(0x5D, 1 << 16, 100);
    // The data starts with 0xFF, while an LZMA range coder stream starts with a zero byte, so
    // decoding fails in the data and not in the header.
    for (int i = 0; i < 64; ++i) garbage.push_back(static_cast<uint8_t>(0xFF - i));
    std::vector<uint8_t> truncated(valid.begin(), valid.begin() + valid.size() / 2);

    struct Case {
        std::string what;
        std::vector<uint8_t> input;
        std::string message;
    };
    // Three stages fail with their own messages: the header, the size limit and the decoding. The
    // limit of 67108864 bytes is itself allowed: that size passes on to decoding and fails only
    // for lack of data, while one byte more is refused at once.
    const std::vector<Case> cases = {
        {"no header", {0x5D, 0, 0}, "Invalid LZMA header"},
        {"property byte 225", badProperties, "Invalid LZMA header"},
        {"property byte 255", lzmaHeader(255, 1 << 16, 10), "Invalid LZMA header"},
        // Refused before decoding: the header alone is enough.
        {"67108865 bytes", lzmaHeader(0x5D, 1 << 16, 67108865), "Too big output 67108865"},
        {"4 GiB - 1", lzmaHeader(0x5D, 1 << 16, 0xFFFFFFFE), "Too big output 4294967294"},
        {"garbage data", garbage, "Invalid LZMA stream"},
        {"lc + lp above 4",
         [&] {
             auto b = valid;
             // This gives 193, below 225, so the header check passes with lc 4, lp 1 and pb 4. The
             // sum of lc and lp is 5, which the decoder refuses, hence the message about the
             // stream.
             b[0] = 4 * 9 * 5 + 1 * 9 + 4;
             return b;
         }(),
         "Invalid LZMA stream"},
        {"more announced than encoded", withSize(5001), "Invalid LZMA stream output size"},
        {"at the limit, too little data", withSize(67108864), "Invalid LZMA stream output size"},
        {"truncated data", truncated, "Invalid LZMA stream output size"},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf([&] { lzmaDecompress(c.input); }), c.message) << c.what;
}

TEST(Lzma, HugeDictionaryInHeaderIsNotAllocated) {
    std::vector<uint8_t> packed = lzmaCompress(std::vector<uint8_t>(1000, 'b'));
    // Overwrites the dictionary size in bytes 1 to 4. A match cannot reach back further than the
    // output written so far, so 1000 bytes can be decoded without a window of nearly 4 GiB.
    storeU32(&packed[1], 0xFFFFFFFF);
    EXPECT_EQ(lzmaDecompress(packed), std::vector<uint8_t>(1000, 'b'));
}

TEST(PfsInputs, MergesDirectoriesDepthFirstInByteOrder) {
    test::TempDir dir;
    namespace fs = std::filesystem;
    fs::create_directories(dir / "one/a");
    fs::create_directories(dir / "two/a");
    fs::create_directories(dir / "two/empty");
    test::writeFile(dir / "one/a/b", std::string("from one"));
    test::writeFile(dir / "one/a.c", std::string("dot"));
    test::writeFile(dir / "one/Z", std::string("upper"));
    test::writeFile(dir / "two/a/b", std::string("from two"));
    test::writeFile(dir / "two/a/new", std::string(""));

    std::vector<PfsInput> inputs = collectPfsInputs({dir / "one", dir / "two"});
    std::vector<std::string> paths;
    for (const auto& input : inputs) paths.push_back((input.isDirectory ? "D " : "F ") + input.path);
    // Names are compared within their directory, and a directory's contents follow it at once. So
    // "a/b" comes before "a.c", although sorting whole paths would put "a.c" first, as '.' is
    // below '/'. "Z" leads because capitals come before small letters in byte order.
    EXPECT_EQ(paths, (std::vector<std::string>{"F Z", "D a", "F a/b", "F a/new", "F a.c", "D empty"}));

    MemoryStream out;
    writePFS(out, inputs);
    PFS archive(std::make_shared<MemoryStream>(std::vector<uint8_t>(out.data().begin(), out.data().end())));
    EXPECT_EQ(textOf(archive.get("a/b")->readAll()), "from two");  // the later directory wins
    EXPECT_TRUE(archive.get("a/new")->readAll().empty());
    EXPECT_FALSE(archive.get("empty")->isFile());

    // Data laid out in another order than the records: "a.c" first, then
    // what lies below "a" (not "a.c" again), then the rest.
    MemoryStream reordered;
    writePFS(reordered, inputs, {"a.c", "a"});
    PFS again(std::make_shared<MemoryStream>(std::vector<uint8_t>(reordered.data().begin(), reordered.data().end())));
    std::vector<std::string> recordPaths, byOffset;
    std::vector<std::pair<uint32_t, std::string>> files;
    for (const auto& entry : again.entries) {
        recordPaths.push_back(entry->path);
        // An empty file has no data, so its offset says nothing about the layout and could equal
        // that of its neighbour.
        if (entry->isFile() && entry->length > 0) files.emplace_back(entry->offset, entry->path);
    }
    EXPECT_EQ(recordPaths, (std::vector<std::string>{"Z", "a", "a/b", "a/new", "a.c", "empty"}));
    std::stable_sort(files.begin(), files.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& file : files) byOffset.push_back(file.second);
    // "Z" is not covered by the order list and comes last, although its record is the first: the
    // list moves data and leaves the records alone.
    EXPECT_EQ(byOffset, (std::vector<std::string>{"a.c", "a/b", "Z"}));
    EXPECT_EQ(textOf(again.get("a/b")->readAll()), "from two");
    EXPECT_EQ(textOf(again.get("a.c")->readAll()), "dot");
    EXPECT_EQ(textOf(again.get("Z")->readAll()), "upper");

    // "one" already has a file named Z. A file may replace a file of the same path, but a file and
    // a directory cannot be merged.
    fs::create_directories(dir / "three/Z");
    EXPECT_EQ(errorOf([&] {
                  collectPfsInputs({dir / "one", dir / "three"});
              }),
              "'Z' is a file in one source directory and a directory in another");
    EXPECT_EQ(errorOf([&] { collectPfsInputs({dir / "missing"}); }),
              "'" + (dir / "missing").string() + "' is not a directory");
}

// Records with lengths and offsets come before the data, so a source that yields another number of
// bytes than announced would make them wrong. The writer has to fail instead.
TEST(PfsInputs, FileThatChangedWhilePackingFails) {
    PfsInput input;
    input.path = "grown";
    input.length = 3;
    input.open = [] { return std::make_shared<MemoryStream>(std::vector<uint8_t>(5, 'x')); };
    MemoryStream out;
    EXPECT_EQ(errorOf([&] { writePFS(out, {input}); }), "'grown' changed while it was packed (5 bytes instead of 3)");
}

// The archive as the program holds it, read by several threads at once
// through the locked read.
TEST(PfsConcurrency, ThreadsReadingThroughReadPatchGetTheRightBytes) {
    std::vector<ArchiveItem> items = {{"dir", std::nullopt}};
    // The sizes run from 1000 to 100000 bytes and all differ, so a read that gets another entry's
    // window shows up in the length too.
    for (int i = 0; i < 12; ++i) items.push_back({"dir/file" + std::to_string(i), randomText(1000 + i * 9000, 10 + i)});
    FS::patch = test::makePatchArchive(items);

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 40; ++round) {
                // Skips the directory at index 0 and starts each thread at another file: t = 2 and
                // round = 3 give 13 % 12 = 1, so items[2]. In 40 rounds each thread passes over
                // all twelve files several times.
                const auto& item = items[1 + static_cast<size_t>(t * 5 + round) % (items.size() - 1)];
                if (textOf(FS::readPatch(item.path)) != item.content) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // The global would otherwise keep this archive alive into the next test. It is reset after the
    // joins, as the threads read through it.
    FS::patch.reset();
}

// While one thread waits for an entry that is still being unpacked, the
// others read the entries already there: the wait holds no lock.
TEST(PfsConcurrency, AWaitForBytesStillBeingUnpackedLeavesTheArchiveToTheOtherReaders) {
    const std::vector<ArchiveItem>& items = slowToUnpack().items;
    // The first entry is read while the archive is not yet whole: so its
    // reader did not wait for the last one. A thread starved long enough
    // may find the whole archive unpacked before it reads, which proves
    // nothing either way: the archive is unpacked afresh a few times until
    // the first entry came before the end. A wait that held the archive's
    // lock never lets that happen.
    bool firstCameFirst = false;
    for (int attempt = 0; attempt < 5 && !firstCameFirst; ++attempt) {
        std::vector<uint8_t> image = slowToUnpack().image;
        FS::patch = unpackArchiveImage(image, &FS::archiveLock);
        // Goes through the decode filter to the stream that counts the unpacked bytes. The
        // reference is good only while FS::patch holds the archive, so it is not used after the
        // reset.
        auto& unpacking = dynamic_cast<UnpackingArchiveStream&>(
            *std::dynamic_pointer_cast<PFS_Decode>(std::static_pointer_cast<PFS>(FS::patch)->stream())->source());
        std::atomic<bool> waiting{false};
        std::string last;
        std::thread reader([&] {
            waiting = true;
            last = textOf(FS::readPatch(items.back().path));
        });
        while (!waiting) std::this_thread::yield();
        // The flag is set just before the read begins, so the pause gives the reader time to get
        // into its wait for the last entry.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(textOf(FS::readPatch("version.patch")), "Quorvex 0.1\n");
        // Asked right after the first entry was read: if bytes are still outstanding now, that
        // read did not wait for the whole archive.
        firstCameFirst = unpacking.ready() < unpacking.size();
        // And the misc job's way: the lock for one member, taken once its
        // bytes are there.
        {
            ContainerPtr first = FS::patch->get("pictures/00.tm2");
            // The returned lock is held until the end of the block, so the read and the close
            // happen under it.
            std::unique_lock<std::recursive_mutex> hold = FS::lockPatchFor(*first);
            EXPECT_EQ(textOf(first->readAll()), *items[2].content);
            first->close();
        }
        // Must come before the check and the reset: the thread writes last and reads through
        // FS::patch.
        reader.join();
        EXPECT_EQ(last, *items.back().content);
        FS::patch.reset();
    }
    EXPECT_TRUE(firstCameFirst) << "the first entry had to wait for the last one";
}

// Entry streams of a locked archive may also be read interleaved by several
// threads, each with its own window.
TEST(PfsConcurrency, OwnWindowsReadInterleavedFromThreads) {
    std::vector<ArchiveItem> items;
    for (int i = 0; i < 6; ++i) items.push_back({"m" + std::to_string(i), randomText(40000, 50 + i)});
    auto archive = test::makePatchArchive(items);

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < items.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                // Each thread opens a stream of its own on its own entry. The test takes no lock
                // here, so keeping the shared archive stream in order is left to the reads
                // themselves.
                StreamPtr stream = archive->entries[t]->realopen(FileMode::Read);
                std::string got;
                // Seven bytes at a time turn 40000 bytes into 5714 full reads and one of 2 bytes,
                // which gives the threads many chances to get between each other's reads. A read
                // of 0 bytes ends the loop.
                char chunk[7];
                while (size_t n = stream->read(chunk, sizeof chunk)) got.append(chunk, n);
                if (got != items[t].content) ++wrong;
                stream->close();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace quorvex
