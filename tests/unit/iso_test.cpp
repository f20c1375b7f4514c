/*
 * Builds small ISO 9660 images in memory, opens them with the reader and checks names, extents,
 * sizes and contents, then changes them and opens the result again. The second opening matters: it
 * shows that the directory records in the image were updated and not just the objects in memory.
 * Damaged images must be refused with a message naming the directory and the byte. The later tests
 * cover two ways of writing: replacing one file in its place, and repacking the top-level files
 * one behind the other from a source container. Sectors have 2048 bytes throughout, and extents
 * are sector numbers.
 */
#include "util/iso.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/error_of.h"
#include "support/iso_builder.h"
#include "support/special_files.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/vfs/directory.h"
#include "util/vfs/memory_stream.h"
#include "util/vfs/window_stream.h"

namespace quorvex {
namespace {

using test::IsoTree;

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// The step of 13 alone would repeat after 256 bytes, so each block would look like the next.
// Adding i >> 8 shifts the values by one from block to block: byte 2048 is seed + 8 where byte 0
// is seed. Data that ends up one sector off is noticed that way.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
    return bytes;
}

// The stream is kept beside the reader so that a test can see the image's bytes after the reader
// has written to them.
struct Opened {
    std::shared_ptr<MemoryStream> stream;
    std::shared_ptr<Iso> iso;
};

// Takes a copy of the bytes, so writes through the reader leave the caller's vector as it was.
// Tests compare the two to show that nothing was changed.
Opened openBytes(std::vector<uint8_t> bytes) {
    auto stream = std::make_shared<MemoryStream>(std::move(bytes));
    return {stream, std::make_shared<Iso>(stream)};
}

std::vector<uint8_t> contentOf(const Opened& opened) {
    return {opened.stream->data().begin(), opened.stream->data().end()};
}

// "D|F extent size path" for every named entry, depth first.
void listInto(FileContainer& directory, const std::string& path, std::vector<std::string>& lines) {
    for (const ContainerPtr& child : directory.children()) {
        auto* entry = dynamic_cast<IsoEntry*>(child.get());
        // Skips the nameless records that stand for a directory itself and its parent; they would
        // add lines that say nothing about the tree.
        if (!entry || entry->name.empty()) continue;
        // Files and directories share the entry type, so the class of the object decides the
        // letter and whether to descend.
        bool isDirectory = dynamic_cast<IsoDirectory*>(entry) != nullptr;
        std::string childPath = path + "/" + entry->name;
        lines.push_back(strprintf("%c %u %u %s", isDirectory ? 'D' : 'F', entry->record.extent(),
                                  entry->record.size(), childPath.c_str()));
        if (isDirectory) listInto(*entry, childPath, lines);
    }
}

std::vector<std::string> listing(FileContainer& root) {
    std::vector<std::string> lines;
    listInto(root, "", lines);
    return lines;
}

// The cast to a reference throws std::bad_cast when the path leads to something other than an
// image entry, so a wrong path can't go on with a null pointer.
IsoEntry& entryAt(Iso& iso, const std::string& path) { return dynamic_cast<IsoEntry&>(*iso.get(path)); }

using test::errorOf;

// Mixes the cases a reader has to tell apart: names with and without a version suffix, a directory
// inside a directory, an empty file, and files of 5000 and 3000 bytes that take three and two
// sectors.
IsoTree sampleTree() {
    return IsoTree::dir("", {IsoTree::file("README.TXT;1", "hello\n"),
                             IsoTree::file("OV_PDVD_BTL_US.OVL;1", pattern(5000, 1)),
                             IsoTree::dir("DATA", {IsoTree::file("A.TXT;1", "a"),
                                                   IsoTree::dir("SUB", {IsoTree::file("DEEP.BIN;1", pattern(3000, 2))})}),
                             IsoTree::file("EMPTY.BIN;1", std::vector<uint8_t>{}),
                             IsoTree::file("NOVERSION", "plain")});
}

// The format stores these numbers twice, low byte first and then high byte first. The extent fills
// bytes 2 to 9 of a record and the size bytes 10 to 17. A setter that wrote one order alone would
// leave the halves contradicting each other.
TEST(IsoRecord, BothEndianFieldsAreWrittenInBothOrders) {
    IsoDirectoryRecord record;
    record.setExtent(0x01020304);
    record.setSize(0xA0B0C0D0);
    uint8_t bytes[IsoDirectoryRecord::kSize];
    record.toBytes(bytes);
    EXPECT_EQ(std::vector<uint8_t>(bytes + 2, bytes + 10), (std::vector<uint8_t>{4, 3, 2, 1, 1, 2, 3, 4}));
    EXPECT_EQ(std::vector<uint8_t>(bytes + 10, bytes + 18),
              (std::vector<uint8_t>{0xD0, 0xC0, 0xB0, 0xA0, 0xA0, 0xB0, 0xC0, 0xD0}));
    EXPECT_EQ(record.extent(), 0x01020304u);
    EXPECT_EQ(record.size(), 0xA0B0C0D0u);
    // 0x01020304 sectors are 34,629,754,880 bytes, too many for 32 bits, so the multiplication has
    // to be done in 64.
    EXPECT_EQ(record.offset(), uint64_t{0x01020304} * 2048);  // beyond 4 GiB without overflow

    std::vector<uint8_t> raw = test::isoRecord(77, 1234, true, "SUBDIR");
    IsoDirectoryRecord parsed = IsoDirectoryRecord::fromBytes(raw.data());
    // The fixed part takes 33 bytes and the name 6. That makes 39, and records are padded to an
    // even length, hence 40.
    EXPECT_EQ(parsed.Length, 40);
    EXPECT_EQ(parsed.extent(), 77u);
    EXPECT_EQ(parsed.size(), 1234u);
    EXPECT_TRUE(parsed.isDirectory());
    EXPECT_EQ(parsed.NameLength, 6);
}

// The ";1" at the end of a recorded name is cut off, and a name without it is kept as it is. The
// lines come in the order of the records, with a directory's content right behind it.
TEST(Iso, ListsEntriesWithRecordedNames) {
    test::IsoImage image = test::buildIsoImage(sampleTree());
    Opened opened = openBytes(image.bytes);
    Iso& iso = *opened.iso;
    EXPECT_EQ(iso.name, "/");
    EXPECT_FALSE(iso.isCvm());
    EXPECT_EQ(iso.record.extent(), image.extentOf("/"));
    auto at = [&](const char* path) { return image.extentOf(path); };
    EXPECT_EQ(listing(iso), (std::vector<std::string>{
                                strprintf("F %u 6 /README.TXT", at("/README.TXT")),
                                strprintf("F %u 5000 /OV_PDVD_BTL_US.OVL", at("/OV_PDVD_BTL_US.OVL")),
                                strprintf("D %u 2048 /DATA", at("/DATA")),
                                strprintf("F %u 1 /DATA/A.TXT", at("/DATA/A.TXT")),
                                strprintf("D %u 2048 /DATA/SUB", at("/DATA/SUB")),
                                strprintf("F %u 3000 /DATA/SUB/DEEP.BIN", at("/DATA/SUB/DEEP.BIN")),
                                strprintf("F %u 0 /EMPTY.BIN", at("/EMPTY.BIN")),
                                strprintf("F %u 5 /NOVERSION", at("/NOVERSION")),
                            }));

    // The records of a directory itself and of its parent come first, as
    // nameless plain entries.
    const auto& root = iso.children();
    // Five named entries and the two nameless records in front of them.
    ASSERT_EQ(root.size(), 7u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(root[i]->name, "");
        // The exact type matters. Were these two read as directories, walking down the tree would
        // lead back to the same sector without end.
        EXPECT_EQ(qualifiedTypeName(*root[i]), "quorvex::IsoEntry");
        EXPECT_FALSE(root[i]->isFile());
    }
    // The root has no parent, so its second record points to the root again.
    EXPECT_EQ(dynamic_cast<IsoEntry&>(*root[1]).record.extent(), image.extentOf("/"));
    EXPECT_TRUE(iso.get("DATA/SUB/DEEP.BIN")->isFile());
    EXPECT_FALSE(iso.get("DATA/SUB")->isFile());
    EXPECT_EQ(iso.get("DATA/SUB/DEEP.BIN")->readAll(), pattern(3000, 2));
    EXPECT_EQ(iso.get("OV_PDVD_BTL_US.OVL")->readAll(), pattern(5000, 1));
    EXPECT_EQ(iso.get("EMPTY.BIN")->readAll(), std::vector<uint8_t>{});
    // Lookup uses the shortened names; the name as recorded in the image, with its version, isn't
    // found.
    EXPECT_EQ(errorOf([&] { iso.get("README.TXT;1"); }), "File 'README.TXT;1' doesn't exists in '/'");
}

// The header takes 6144 bytes, three sectors. Extents inside such a container count from behind
// the header, which is why the listing, sector numbers included, must equal that of the bare
// image.
TEST(Iso, StreamStartingWithCvmHeaderIsReadFromByte6144) {
    test::IsoImage image = test::buildIsoImage(sampleTree());
    Opened cvm = openBytes(test::withCvmHeader(image.bytes));
    EXPECT_TRUE(cvm.iso->isCvm());
    Opened plain = openBytes(image.bytes);
    EXPECT_EQ(listing(*cvm.iso), listing(*plain.iso));
    EXPECT_EQ(cvm.iso->get("DATA/A.TXT")->readAll(), bytesOf("a"));

    // Any other start is an image from byte 0, whatever it looks like.
    std::vector<uint8_t> almost = image.bytes;
    // Changes the first four bytes to something close to the header's mark. They lie in the area
    // before sector 16 that the reader doesn't need, so the image still opens as a plain one.
    std::copy_n("CVMX", 4, almost.begin());
    Opened other = openBytes(almost);
    EXPECT_FALSE(other.iso->isCvm());
    EXPECT_EQ(listing(*other.iso), listing(*plain.iso));
}

TEST(Iso, DirectoryContinuesInNextSectors) {
    std::vector<IsoTree> many;
    // A record with one of these names takes 33 + 14 = 47 bytes, padded to 48. The 150 of them
    // come to 7200 bytes, more than three sectors hold, and a record may not cross a sector's end,
    // so the reader has to move on at the gaps.
    for (int i = 0; i < 150; ++i) many.push_back(IsoTree::file(strprintf("FILE_%03d.DAT;1", i), strprintf("%d", i)));
    test::IsoImage image = test::buildIsoImage(IsoTree::dir("", {IsoTree::dir("MANY", many)}));
    Opened opened = openBytes(image.bytes);
    auto& directory = entryAt(*opened.iso, "MANY");
    ASSERT_GT(directory.record.size(), 2u * 2048);  // spans three sectors or more
    const auto& children = directory.children();
    // The 150 files and the two nameless records. The names start at index 2 for that reason.
    ASSERT_EQ(children.size(), 152u);
    for (int i = 0; i < 150; ++i) EXPECT_EQ(children[2 + i]->name, strprintf("FILE_%03d.DAT", i));
    EXPECT_EQ(opened.iso->get("MANY/FILE_149.DAT")->readAll(), bytesOf("149"));
}

TEST(Iso, EmptySectorsInsideADirectoryAreSkipped) {
    // Root over sectors 18-21: records in 18, nothing in 19 and 21, one more
    // record in 20.
    std::vector<uint8_t> bytes = test::blankIsoImage(30, 18, 4 * 2048);
    // Returns the offset just behind the record, so that the next one can be put there without a
    // gap. A gap would read as the end of the sector's records.
    auto put = [&](size_t offset, const std::vector<uint8_t>& record) {
        std::copy(record.begin(), record.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        return offset + record.size();
    };
    // A name of one byte 0 marks the directory itself, and one byte 1 its parent, as the format
    // lays down. These records take 33 + 1 = 34 bytes.
    size_t at = put(18 * 2048, test::isoRecord(18, 4 * 2048, true, std::string(1, '\0')));
    at = put(at, test::isoRecord(18, 4 * 2048, true, std::string(1, '\1')));
    put(at, test::isoRecord(25, 3, false, "FIRST.BIN;1"));
    // Sector 19 is left empty in between. A reader that took the first zero length for the end of
    // the directory, and not just of the sector, would miss this file.
    put(20 * 2048, test::isoRecord(26, 4, false, "SECOND.BIN;1"));
    put(25 * 2048, bytesOf("one"));
    put(26 * 2048, bytesOf("two!"));
    // The same with the other directory made by the builder, whose recorded
    // size counts two trailing empty sectors.
    Opened opened = openBytes(bytes);
    EXPECT_EQ(listing(*opened.iso), (std::vector<std::string>{"F 25 3 /FIRST.BIN", "F 26 4 /SECOND.BIN"}));
    EXPECT_EQ(opened.iso->get("SECOND.BIN")->readAll(), bytesOf("two!"));

    IsoTree padded = IsoTree::dir("PADDED", {IsoTree::file("X.BIN;1", "x")});
    padded.emptySectors = 2;
    test::IsoImage built = test::buildIsoImage(IsoTree::dir("", {padded, IsoTree::file("Y.BIN;1", "y")}));
    Opened second = openBytes(built.bytes);
    // One sector with records and the two empty ones. The size recorded in the parent counts them,
    // so the reader does go through them and must find nothing there.
    EXPECT_EQ(entryAt(*second.iso, "PADDED").record.size(), 3u * 2048);
    EXPECT_EQ(entryAt(*second.iso, "PADDED").children().size(), 3u);
    EXPECT_EQ(second.iso->get("PADDED/X.BIN")->readAll(), bytesOf("x"));
}

// A damaged image: the image is changed by `damage` and must fail to open
// with a message holding `expected`.
struct DamageCase {
    const char* label;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* expected;
};

// Overwrites as many bytes as the record has and leaves the rest of the sector alone. The caller
// has to pick an offset where the record fits in the image.
void putRecord(std::vector<uint8_t>& bytes, size_t offset, const std::vector<uint8_t>& record) {
    std::copy(record.begin(), record.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Root at sector 18 with ".", "..", then a directory A at sector 19 whose
// first free record slot is at byte 19 * 2048 + 68.
std::vector<uint8_t> twoLevelImage() {
    // 24 sectors are 49152 bytes, the image size quoted in the messages below. The last valid
    // sector is 23.
    std::vector<uint8_t> bytes = test::blankIsoImage(24, 18, 2048);
    putRecord(bytes, 18 * 2048, test::isoRecord(18, 2048, true, std::string(1, '\0')));
    putRecord(bytes, 18 * 2048 + 34, test::isoRecord(18, 2048, true, std::string(1, '\1')));
    putRecord(bytes, 18 * 2048 + 68, test::isoRecord(19, 2048, true, "A"));
    putRecord(bytes, 19 * 2048, test::isoRecord(19, 2048, true, std::string(1, '\0')));
    putRecord(bytes, 19 * 2048 + 34, test::isoRecord(18, 2048, true, std::string(1, '\1')));
    return bytes;
}

// The first free slot in the root: 68 bytes for the two nameless records, then 34 for the record
// of A, whose name has one letter.
constexpr size_t kRootFree = 18 * 2048 + 68 + 34;
// This is byte 38980 of the image, the number the messages give for a damaged record placed here.
constexpr size_t kAFree = 19 * 2048 + 68;

// Each case damages one thing in an image that is otherwise well formed. Directories must neither
// contain an ancestor nor share sectors with another directory; records must stay inside their
// sector, their directory's size and their own length.
TEST(Iso, DamagedImagesFailNamingTheProblem) {
    const DamageCase cases[] = {
        {"directory containing itself", [](auto& b) { putRecord(b, kAFree, test::isoRecord(19, 2048, true, "SELF")); },
         "directory '/A/SELF' (sector 19) contains itself or one of its ancestors ('/A')"},
        {"directory containing an ancestor",
         [](auto& b) { putRecord(b, kAFree, test::isoRecord(18, 2048, true, "UP")); },
         "directory '/A/UP' (sector 18) contains itself or one of its ancestors ('/')"},
        {"two records for one directory",
         [](auto& b) { putRecord(b, kRootFree, test::isoRecord(19, 2048, true, "B")); },
         "directory '/B' (sector 19) overlaps directory '/A'"},
        {"record shorter than its fixed part",
         [](auto& b) {
             putRecord(b, kAFree, test::isoRecord(20, 1, false, "F;1"));
             // Changes the length byte alone. The record really has 36 bytes, and 20 is less than
             // the 33 of the fixed part, so the name length at byte 32 would already lie outside
             // it.
             b[kAFree] = 20;
         },
         "the record at byte 38980 of directory '/A' is 20 bytes long, shorter than the 33 bytes of its fixed part"},
        {"record running past its sector",
         [](auto& b) {
             // Records of 250 bytes from byte 68: the eighth starts at 1818.
             for (size_t i = 0; i < 8; ++i) {
                 putRecord(b, kAFree + 250 * i, test::isoRecord(20, 1, false, strprintf("F%zu;1", i)));
                 // With 250 as the length, seven records lead the reader to 68 + 7 * 250 = 1818.
                 // The eighth would end at 2068, past the sector's 2048, and it starts at byte
                 // 38912 + 1818 = 40730.
                 b[kAFree + 250 * i] = 250;
             }
         },
         "the record at byte 40730 of directory '/A' runs past its sector"},
        {"name running past its record",
         [](auto& b) {
             putRecord(b, kAFree, test::isoRecord(20, 1, false, "F;1"));
             // Byte 32 holds the length of the name. Nine bytes from byte 33 would end at 42,
             // while the record ends at 36.
             b[kAFree + 32] = 9;
         },
         "the name of the record at byte 38980 of directory '/A' runs past its record"},
        {"record running past its directory's end",
         [](auto& b) {
             // With a size of 80 the directory ends 12 bytes after the start of the third record,
             // which needs 36 and would end at 104. The sector itself has room for it, so this is
             // a limit of its own.
             test::putBothEndian(b, 18 * 2048 + 68 + 10, 80);  // A's size in the root
             putRecord(b, 19 * 2048 + 68, test::isoRecord(20, 1, false, "F;1"));
         },
         "the record at byte 38980 of directory '/A' runs past the directory's end"},
        {"length byte of 0 before further records of the sector",
         [](auto& b) {
             putRecord(b, kAFree, test::isoRecord(20, 1, false, "F;1"));
             putRecord(b, kAFree + 36, test::isoRecord(21, 1, false, "G;1"));
             // A length of 0 normally ends a sector's records. Here a second record still stands
             // 36 bytes further on, and ending quietly would hide its file, so it is an error.
             b[kAFree] = 0;
         },
         "directory '/A', sector 19: the record at byte 38980 has a length of 0, but records follow it in the sector"},
        {"directory beyond the image", [](auto& b) { putRecord(b, kAFree, test::isoRecord(90, 2048, true, "FAR")); },
         "directory '/A/FAR' (sector 90, 2048 bytes) lies beyond the end of the image (49152 bytes)"},
        {"directory running past the image's end",
         [](auto& b) { putRecord(b, kAFree, test::isoRecord(23, 4096, true, "LONG")); },
         "directory '/A/LONG' (sector 23, 4096 bytes) lies beyond the end of the image (49152 bytes)"},
        {"root beyond the image", [](auto& b) { test::putBothEndian(b, 16 * 2048 + 156 + 2, 4000); },
         "directory '/' (sector 4000, 2048 bytes) lies beyond the end of the image"},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> bytes = twoLevelImage();
        // Shows that the image opens before the damage, so that the error below can come from
        // nothing else.
        ASSERT_NO_THROW(openBytes(bytes));
        c.damage(bytes);
        std::string message = errorOf([&] { openBytes(bytes); });
        EXPECT_EQ(message.rfind("Damaged disc image: ", 0), 0u) << message;
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    }
}

// The limit is 1024 levels below the root: that many still open and can be read through, and one
// more is refused. The leaf's path in the first half goes through all of them.
TEST(Iso, NestingIsLimited) {
    auto chain = [](int levels) {
        IsoTree node = IsoTree::file("LEAF.BIN;1", "leaf");
        // Builds from the inside out, wrapping what exists so far in one more directory on each
        // turn.
        for (int i = 0; i < levels; ++i) node = IsoTree::dir("D", {node});
        return test::buildIsoImage(IsoTree::dir("", {node})).bytes;
    };
    Opened deepest = openBytes(chain(kIsoMaxDepth));
    std::string path;
    for (int i = 0; i < kIsoMaxDepth; ++i) path += "D/";
    EXPECT_EQ(deepest.iso->get(path + "LEAF.BIN")->readAll(), bytesOf("leaf"));
    std::string message = errorOf([&] { openBytes(chain(kIsoMaxDepth + 1)); });
    EXPECT_EQ(message.rfind("Damaged disc image: directory '/D/D/D/", 0), 0u) << message.substr(0, 100);
    EXPECT_TRUE(message.ends_with("' is nested deeper than 1024 levels")) << message.substr(message.size() - 100);
}

// The sizes of the directories are added up over the image, and the sum is what is limited. The
// total may equal the limit but not go past it.
TEST(Iso, DirectoriesLargerThanAnImageCanHoldAreRefused) {
    // The root spans `rootSize` bytes from sector 18; its first sector holds
    // ".", ".." and a directory A of `aSize` bytes right after the root.
    auto image = [](uint32_t rootSize, uint32_t aSize) {
        // Rounds the size up to full sectors, so that A begins in the first sector behind the
        // root.
        const uint32_t rootSectors = (rootSize + 2047) / 2048;
        const uint32_t a = 18 + rootSectors;
        // One sector more than the two directories need, so that neither of them touches the
        // image's end and sets off the other check.
        std::vector<uint8_t> bytes = test::blankIsoImage(a + (aSize + 2047) / 2048 + 1, 18, rootSize);
        putRecord(bytes, 18 * 2048, test::isoRecord(18, rootSize, true, std::string(1, '\0')));
        putRecord(bytes, 18 * 2048 + 34, test::isoRecord(18, rootSize, true, std::string(1, '\1')));
        putRecord(bytes, 18 * 2048 + 68, test::isoRecord(a, aSize, true, "A"));
        putRecord(bytes, a * 2048, test::isoRecord(a, aSize, true, std::string(1, '\0')));
        putRecord(bytes, a * 2048 + 34, test::isoRecord(18, rootSize, true, std::string(1, '\1')));
        return bytes;
    };
    const uint32_t limit = static_cast<uint32_t>(kIsoMaxDirectoryBytes);
    const std::string tooMuch = " bytes of records a disc image can sensibly hold";
    // Up to the limit the tree is read; one sector more is refused, whether
    // one directory or the sum of two goes past it.
    EXPECT_EQ(openBytes(image(limit - 2048, 2048)).iso->get("A")->children().size(), 2u);
    // The root alone is one sector too large, so the message names it before A is looked at.
    EXPECT_EQ(errorOf([&] { openBytes(image(limit + 2048, 2048)); }),
              strprintf("Damaged disc image: directory '/' (%u bytes) brings the image's directories to more than "
                        "the %u",
                        limit + 2048, limit) +
                  tooMuch);
    // Neither half is above the limit by itself. The error names A, since adding it to the root
    // makes the sum one sector too large.
    EXPECT_EQ(errorOf([&] { openBytes(image(limit / 2, limit / 2 + 2048)); }),
              strprintf("Damaged disc image: directory '/A' (%u bytes) brings the image's directories to more "
                        "than the %u",
                        limit / 2 + 2048, limit) +
                  tooMuch);
}

// The descriptor would take the 2048 bytes from 32768 on, but 34000 leaves just 1232. Behind the
// container header the same 34000 bytes are as short as before.
TEST(Iso, TooShortForADescriptor) {
    EXPECT_EQ(errorOf([] { openBytes(std::vector<uint8_t>(34000, 0)); }),
              "Not a disc image: no volume descriptor at byte 32768 (the image has 34000 bytes)");
    EXPECT_NE(errorOf([] { openBytes(test::withCvmHeader(std::vector<uint8_t>(34000, 0))); })
                  .find("no volume descriptor"),
              std::string::npos);
}

// The descriptor is at sector 16. Its first byte is the type, 1 for the primary one, and the five
// after it are the identifier "CD001"; changing its last digit is enough to be refused. The byte
// in the message is the same with a container header in front, because positions count from behind
// that header.
TEST(Iso, WhatHasNoPrimaryVolumeDescriptorIsNoDiscImage) {
    const std::string expected =
        "Not a disc image: the volume descriptor at byte 32768 is not an ISO 9660 primary volume descriptor";
    const std::pair<const char*, std::function<void(std::vector<uint8_t>&)>> cases[] = {
        {"all zeros", [](auto& b) { std::fill(b.begin(), b.end(), 0); }},
        {"identifier changed", [](auto& b) { b[16 * 2048 + 5] = '2'; }},
        {"another descriptor type", [](auto& b) { b[16 * 2048] = 2; }},
        {"a terminator", [](auto& b) { b[16 * 2048] = 255; }},
    };
    for (const auto& [label, damage] : cases) {
        SCOPED_TRACE(label);
        std::vector<uint8_t> bytes = twoLevelImage();
        damage(bytes);
        EXPECT_EQ(errorOf([&] { openBytes(bytes); }), expected);
        EXPECT_EQ(errorOf([&] { openBytes(test::withCvmHeader(bytes)); }), expected);
    }
}

// The tree is read in full when the image is opened, but the place of a file's data is checked
// when the file is opened. One bad file therefore doesn't keep the others from being read.
TEST(Iso, FileBeyondTheImageFailsWhenOpened) {
    std::vector<uint8_t> bytes = twoLevelImage();
    putRecord(bytes, kAFree, test::isoRecord(500, 10, false, "FAR.BIN;1"));
    // The first record has 33 + 9 = 42 bytes, so this one follows directly. Its data starts in the
    // last sector and needs two.
    putRecord(bytes, kAFree + 42, test::isoRecord(23, 4096, false, "LONG.BIN;1"));
    Opened opened = openBytes(bytes);
    EXPECT_EQ(errorOf([&] { opened.iso->get("A/FAR.BIN")->open(FileMode::Read); }),
              "'FAR.BIN': Damaged disc image: the data at sector 500 (10 bytes) lies beyond the end of the image "
              "(49152 bytes)");
    EXPECT_NE(errorOf([&] { opened.iso->get("A/LONG.BIN")->readAll(); }).find("beyond the end"), std::string::npos);
}

TEST(Iso, ReadingPastTheRecordedSizeGivesEndOfStream) {
    test::IsoImage image = test::buildIsoImage(IsoTree::dir("", {IsoTree::file("F.BIN;1", "0123456789")}));
    // Puts a byte behind the file's last one, within the same sector. A reader that went by
    // sectors instead of the recorded size would return it.
    image.bytes[image.extentOf("/F.BIN") * 2048 + 10] = 'X';  // the sector goes on after the file
    Opened opened = openBytes(image.bytes);
    StreamPtr content = opened.iso->get("F.BIN")->open(FileMode::ReadWrite);
    EXPECT_EQ(content->size(), 10u);
    uint8_t buffer[32];
    // Asks for 32 bytes and gets the 10 there are; the next read reports the end with 0.
    EXPECT_EQ(content->read(buffer, sizeof buffer), 10u);
    EXPECT_EQ(content->read(buffer, sizeof buffer), 0u);
    EXPECT_EQ(opened.iso->get("F.BIN")->size(), 10u);
}

TEST(Iso, HostImageOpenedForWriting) {
    test::TempDir dir;
    test::IsoImage image = test::buildIsoImage(sampleTree());
    test::writeFile(dir / "disc.iso", image.bytes);
    {
        // The second argument asks for a read-only image. With false the host file is opened for
        // writing, and a failure to do so says "(for write)".
        Iso iso(dir / "disc.iso", false);
        MemoryStream replacement(bytesOf("HELLO\n"));
        EXPECT_EQ(iso.get("README.TXT")->overwrite(replacement, true), 6u);
        // Closes the image first, so that what was written is in the host file when it is opened
        // again below.
        iso.image->close();
    }
    Iso readBack(dir / "disc.iso", true);
    EXPECT_EQ(readBack.get("README.TXT")->readAll(), bytesOf("HELLO\n"));
    std::string missing = errorOf([&] { Iso(dir / "missing.iso", false); });
    EXPECT_NE(missing.find("missing.iso"), std::string::npos) << missing;
    EXPECT_TRUE(missing.ends_with(" (for write)")) << missing;
    EXPECT_FALSE(errorOf([&] { Iso(dir / "missing.iso", true); }).ends_with(" (for write)"));
}

// A read-only image still opens and lists its files; it is the write that fails. The sizes in the
// message are equal, 6 and 6, with a difference of 0, which shows that the length isn't the cause.
TEST(Iso, HostImageOpenedReadOnlyTakesNoWrites) {
    test::TempDir dir;
    test::IsoImage image = test::buildIsoImage(sampleTree());
    test::writeFile(dir / "disc.iso", image.bytes);
    Iso iso(dir / "disc.iso", true);
    MemoryStream replacement(bytesOf("HELLO\n"));
    EXPECT_EQ(errorOf([&] { iso.get("README.TXT")->overwrite(replacement, true); }),
              "'README.TXT': Can't write (6 -> 6) without removing limits (0)");
    iso.image->close();
    EXPECT_EQ(test::readFile(dir / "disc.iso"), image.bytes);
}

// Two files, A (100 bytes) and B (10 bytes) in the next sector, then
// `tail` free sectors.
struct TwoFiles {
    test::IsoImage image;
    Opened opened;
    uint32_t a, b;
};

TwoFiles twoFiles(uint32_t tail = 0) {
    TwoFiles t;
    t.image = test::buildIsoImage(
        IsoTree::dir("", {IsoTree::file("A.BIN;1", pattern(100, 5)), IsoTree::file("B.BIN;1", "0123456789")}), 0,
        tail);
    t.opened = openBytes(t.image.bytes);
    t.a = t.image.extentOf("/A.BIN");
    t.b = t.image.extentOf("/B.BIN");
    return t;
}

// With true as the second argument the new content may be as long as the recorded size and no
// longer.
TEST(IsoOverwrite, BoundedExactSizeKeepsTheSize) {
    TwoFiles t = twoFiles();
    MemoryStream source(bytesOf("abcdefghij"));
    // Though the source stands at 3, it is written from its first byte, and its position is put
    // back afterwards.
    source.setPosition(3);
    EXPECT_EQ(t.opened.iso->get("B.BIN")->overwrite(source, true), 10u);
    EXPECT_EQ(source.position(), 3u);  // the source keeps its position
    Opened again = openBytes(contentOf(t.opened));
    EXPECT_EQ(entryAt(*again.iso, "B.BIN").record.size(), 10u);
    EXPECT_EQ(again.iso->get("B.BIN")->readAll(), bytesOf("abcdefghij"));
}

// The size goes down to 3 both in the entry in memory and in the image's record. The extent stays,
// so the old bytes after the third are simply no longer part of the file.
TEST(IsoOverwrite, BoundedShorterContentShrinksTheSize) {
    TwoFiles t = twoFiles();
    MemoryStream source(bytesOf("xyz"));
    EXPECT_EQ(t.opened.iso->get("B.BIN")->overwrite(source, true), 3u);
    EXPECT_EQ(entryAt(*t.opened.iso, "B.BIN").record.size(), 3u);
    Opened again = openBytes(contentOf(t.opened));
    EXPECT_EQ(again.iso->get("B.BIN")->readAll(), bytesOf("xyz"));
    EXPECT_EQ(entryAt(*again.iso, "B.BIN").record.extent(), t.b);
}

// The numbers are the new length, the room and the difference: 11 - 10 = 1. The check comes before
// the first write, so the image is unchanged byte for byte.
TEST(IsoOverwrite, BoundedOneByteMoreIsRefused) {
    TwoFiles t = twoFiles();
    MemoryStream source(bytesOf("abcdefghijk"));
    EXPECT_EQ(errorOf([&] { t.opened.iso->get("B.BIN")->overwrite(source, true); }),
              "'B.BIN': Can't write (11 -> 10) without removing limits (1)");
    EXPECT_EQ(contentOf(t.opened), t.image.bytes);
    EXPECT_EQ(entryAt(*t.opened.iso, "B.BIN").record.size(), 10u);
}

// With false the recorded size is no limit. The 6154 bytes take four sectors: B's own and three of
// the five free ones behind it.
TEST(IsoOverwrite, UnboundedRunsIntoTheFollowingSectors) {
    TwoFiles t = twoFiles(5);
    std::vector<uint8_t> longer = pattern(10 + 3 * 2048, 9);
    MemoryStream source(longer);
    EXPECT_EQ(t.opened.iso->get("B.BIN")->overwrite(source, false), longer.size());
    Opened again = openBytes(contentOf(t.opened));
    EXPECT_EQ(entryAt(*again.iso, "B.BIN").record.size(), longer.size());
    EXPECT_EQ(entryAt(*again.iso, "B.BIN").record.extent(), t.b);
    EXPECT_EQ(again.iso->get("B.BIN")->readAll(), longer);
    EXPECT_EQ(again.iso->get("A.BIN")->readAll(), pattern(100, 5));
}

// Without the size as a limit, the room ends where the next file begins. A had 100 bytes but has
// its sector of 2048 to itself, so 2048 bytes fit and 2049 don't.
TEST(IsoOverwrite, UnboundedStopsAtTheNextExtent) {
    TwoFiles t = twoFiles(5);
    IsoEntry& a = entryAt(*t.opened.iso, "A.BIN");
    EXPECT_EQ(t.opened.iso->room(a), 2048u);  // B follows in the next sector
    MemoryStream tooLong(pattern(2049, 3));
    EXPECT_EQ(errorOf([&] { a.overwrite(tooLong, false); }),
              "'A.BIN': Can't write (2049 -> 2048) without removing limits (1)");
    EXPECT_EQ(contentOf(t.opened), t.image.bytes);
    EXPECT_EQ(a.record.size(), 100u);

    MemoryStream fits(pattern(2048, 4));
    // The refused attempt before left the entry usable. Filling the sector to its last byte must
    // not touch B, which starts right behind.
    EXPECT_EQ(a.overwrite(fits, false), 2048u);
    Opened again = openBytes(contentOf(t.opened));
    EXPECT_EQ(again.iso->get("A.BIN")->readAll(), pattern(2048, 4));
    EXPECT_EQ(again.iso->get("B.BIN")->readAll(), bytesOf("0123456789"));

    // The last file's room ends with the image.
    IsoEntry& b = entryAt(*t.opened.iso, "B.BIN");
    // B's own sector and the five free ones: 6 * 2048 = 12288 bytes.
    EXPECT_EQ(t.opened.iso->room(b), 6u * 2048);
    MemoryStream pastTheEnd(pattern(6 * 2048 + 1, 1));
    EXPECT_EQ(errorOf([&] { b.overwrite(pastTheEnd, false); }),
              "'B.BIN': Can't write (12289 -> 12288) without removing limits (1)");
}

// The room of a file inside a container that itself lies in a disc image must end with the
// container. Counting to the end of the disc would let the write run over the disc's next file.
TEST(IsoOverwrite, UnboundedInsideACvmStopsAtTheContainersEnd) {
    // A disc image holding a CVM container whose last file has two free
    // sectors after it, then another file of the disc.
    test::IsoImage inner = test::buildIsoImage(IsoTree::dir("", {IsoTree::file("IN.BIN;1", "inner")}), 0, 2);
    test::IsoImage outer = test::buildIsoImage(IsoTree::dir(
        "", {IsoTree::file("TO7ROOT.CVM;1", test::withCvmHeader(inner.bytes)), IsoTree::file("Z.BIN;1", "zzz")}));
    Opened disc = openBytes(outer.bytes);
    // The second reader works on the stream of the disc's file, opened for writing, so what it
    // writes lands in the disc's own bytes.
    auto cvm = std::make_shared<Iso>(disc.iso->get("TO7ROOT.CVM")->open(FileMode::ReadWrite));
    ASSERT_TRUE(cvm->isCvm());
    EXPECT_EQ(cvm->get("IN.BIN")->readAll(), bytesOf("inner"));
    IsoEntry& in = entryAt(*cvm, "IN.BIN");
    // The file's sector and the two free ones behind it, which end where the container ends.
    EXPECT_EQ(cvm->room(in), 3u * 2048);
    MemoryStream tooLong(pattern(3 * 2048 + 1, 7));
    EXPECT_EQ(errorOf([&] { in.overwrite(tooLong, false); }),
              "'IN.BIN': Can't write (6145 -> 6144) without removing limits (1)");
    MemoryStream fits(pattern(3 * 2048, 7));
    EXPECT_EQ(in.overwrite(fits, false), 3u * 2048);

    // Goes the whole way again from the raw bytes: first the disc, then the container taken out of
    // it, then the file inside.
    Opened discAgain = openBytes(contentOf(disc));
    EXPECT_EQ(discAgain.iso->get("Z.BIN")->readAll(), bytesOf("zzz"));
    Opened cvmAgain = openBytes(discAgain.iso->get("TO7ROOT.CVM")->readAll());
    EXPECT_EQ(cvmAgain.iso->get("IN.BIN")->readAll(), pattern(3 * 2048, 7));
}

// A memory stream that takes no more writes after `limit` bytes.
class FailingStream : public MemoryStream {
public:
    FailingStream(std::vector<uint8_t> bytes, size_t limit) : MemoryStream(std::move(bytes)), limit_(limit) {}
    // Refuses a write as a whole before storing any of it, so a write that fails leaves the bytes
    // as they were. The count goes over the stream's lifetime and not over a single call.
    size_t write(const void* buffer, size_t count) override {
        if (written_ + count > limit_) throw Error("device full");
        written_ += count;
        return MemoryStream::write(buffer, count);
    }

private:
    size_t limit_;
    size_t written_ = 0;
};

// The eight bytes would have fitted in the ten, so the difference in the message is negative: 8 -
// 10 = -2. The stream's own error text is replaced by the usual one, and the size in memory must
// stay at 10 because the new content didn't arrive.
TEST(IsoOverwrite, AWriteFailureGivesCantWriteAndKeepsTheRecord) {
    TwoFiles t = twoFiles();
    auto failing = std::make_shared<FailingStream>(t.image.bytes, 4);
    Iso iso(failing);
    MemoryStream source(bytesOf("abcdefgh"));
    EXPECT_EQ(errorOf([&] { iso.get("B.BIN")->overwrite(source, true); }),
              "'B.BIN': Can't write (8 -> 10) without removing limits (-2)");
    EXPECT_EQ(entryAt(iso, "B.BIN").record.size(), 10u);
}

TEST(IsoOverwrite, NamelessRecordsHaveNoPlaceToWrite) {
    TwoFiles t = twoFiles();
    MemoryStream source(bytesOf("x"));
    // The first record of a directory stands for the directory itself. Writing there would
    // overwrite the directory's records, so it is refused whatever the length.
    auto& dot = dynamic_cast<IsoEntry&>(*t.opened.iso->children()[0]);
    EXPECT_EQ(errorOf([&] { dot.overwrite(source, true); }), "'': this record has no place in the image");
    EXPECT_EQ(contentOf(t.opened), t.image.bytes);
}

// A source container held in memory: one child per name.
std::shared_ptr<FileContainer> memorySource(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
    auto source = std::make_shared<FileContainer>("src");
    for (const auto& [name, bytes] : files) {
        auto child = std::make_shared<FileContainer>(name);
        child->setStream(std::make_shared<MemoryStream>(bytes));
        source->add(child);
    }
    return source;
}

// Four top-level files from sector 300.
test::IsoImage flatImage() {
    return test::buildIsoImage(IsoTree::dir("", {IsoTree::file("A.BIN;1", pattern(3000, 1)),
                                                 IsoTree::file("B.BIN;1", pattern(10, 2)),
                                                 IsoTree::file("C.BIN;1", pattern(5000, 3)),
                                                 IsoTree::file("D.BIN;1", pattern(20, 4))}),
                               300, 4);
}

// Repacking starts at the lowest sector in use and gives every file the next free one. A grows to
// 5000 bytes and takes 300 to 302, so B goes to 303. B is now empty and takes no sector, so C gets
// 303 as well, and D follows at 304.
TEST(IsoRegenerate, LaysTheFilesOutFromTheLowestExtent) {
    test::IsoImage image = flatImage();
    ASSERT_EQ(image.extentOf("/A.BIN"), 300u);
    Opened opened = openBytes(image.bytes);
    auto source = memorySource({{"A.BIN", pattern(5000, 11)},
                                {"B.BIN", {}},
                                {"C.BIN", pattern(100, 13)},
                                {"D.BIN", pattern(2049, 14)}});
    std::vector<RegenerateStep> calls;
    const RegenerateResult result =
        opened.iso->regenerate(*source, [&](const RegenerateStep& step) { calls.push_back(step); });
    EXPECT_EQ(result.failures, std::vector<RegenerateFailure>{});
    const uint64_t size = image.bytes.size();
    // A step gives the name, the entry's index and the number of entries, the byte where its data
    // goes, the image's size and whether it failed. Counting starts at 2 of 6 because the two
    // nameless records are counted but get no call.
    EXPECT_EQ(calls, (std::vector<RegenerateStep>{{"A.BIN", 2, 6, 300 * 2048, size, false},
                                                  {"B.BIN", 3, 6, 303 * 2048, size, false},
                                                  {"C.BIN", 4, 6, 303 * 2048, size, false},
                                                  {"D.BIN", 5, 6, 304 * 2048, size, false}}));
    Opened again = openBytes(contentOf(opened));
    EXPECT_EQ(listing(*again.iso), (std::vector<std::string>{"F 300 5000 /A.BIN", "F 303 0 /B.BIN", "F 303 100 /C.BIN",
                                                             "F 304 2049 /D.BIN"}));
    EXPECT_EQ(again.iso->get("A.BIN")->readAll(), pattern(5000, 11));
    EXPECT_EQ(again.iso->get("C.BIN")->readAll(), pattern(100, 13));
    EXPECT_EQ(again.iso->get("D.BIN")->readAll(), pattern(2049, 14));
    EXPECT_EQ(contentOf(opened).size(), image.bytes.size());  // the image keeps its length
}

// Sets the extent in the root directory record named `identifier`.
void setRootExtent(std::vector<uint8_t>& bytes, const std::string& identifier, uint32_t extent) {
    const size_t root = size_t{loadU32(&bytes[16 * 2048 + 156 + 2])} * 2048;
    // Moves from record to record by the length byte and stops at a length of 0, so it sees the
    // records of the first sector.
    for (size_t at = root; bytes[at] != 0; at += bytes[at]) {
        if (std::string(reinterpret_cast<const char*>(&bytes[at + 33]), bytes[at + 32]) == identifier) {
            // Writes the number in both byte orders, as the format asks.
            test::putBothEndian(bytes, at + 2, extent);
            return;
        }
    }
    FAIL() << "no record " << identifier;
}

// The lowest sector decides where writing starts, so a wrong one could put file data over the
// descriptors or the directory. An empty file has no data and its sector means nothing, so it is
// left out. A file with data that points in front of sector 19 stops the repacking before the
// first write.
TEST(IsoRegenerate, EmptyFilesDoNotSetTheStartAndTheImagesStructuresAreNeverOverwritten) {
    struct Case {
        const char* label;
        const char* identifier;
        uint32_t extent;
        const char* error;  // empty: the repacking goes on
    };
    const Case cases[] = {
        {"an empty file at sector 0", "B.BIN;1", 0, ""},
        {"an empty file at the descriptor", "B.BIN;1", 16, ""},
        {"an empty file inside the root directory", "B.BIN;1", 18, ""},
        {"a file at sector 0", "C.BIN;1", 0,
         "Damaged disc image: the top-level files start at sector 0, inside the image's own structures "
         "(volume descriptors, path tables, directories), which end at sector 19; the image is not repacked"},
        {"a file at the descriptor", "C.BIN;1", 16,
         "Damaged disc image: the top-level files start at sector 16, inside the image's own structures "
         "(volume descriptors, path tables, directories), which end at sector 19; the image is not repacked"},
        {"a file inside the root directory", "A.BIN;1", 18,
         "Damaged disc image: the top-level files start at sector 18, inside the image's own structures "
         "(volume descriptors, path tables, directories), which end at sector 19; the image is not repacked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> bytes =
            test::buildIsoImage(IsoTree::dir("", {IsoTree::file("A.BIN;1", pattern(3000, 1)),
                                                  IsoTree::file("B.BIN;1", std::vector<uint8_t>{}),
                                                  IsoTree::file("C.BIN;1", pattern(5000, 3))}),
                                300, 4)
                .bytes;
        setRootExtent(bytes, c.identifier, c.extent);
        Opened opened = openBytes(bytes);
        // A's 10 bytes take sector 300, B takes none and C starts at 301. B gets 301 too, in place
        // of the odd sector it had.
        auto source = memorySource({{"A.BIN", pattern(10, 1)}, {"B.BIN", {}}, {"C.BIN", pattern(2049, 3)}});
        std::string error = errorOf([&] { opened.iso->regenerate(*source, nullptr); });
        if (*c.error) {
            EXPECT_EQ(error, c.error);
            // The refusal comes before anything is written, so the image equals the bytes it was
            // opened from.
            EXPECT_EQ(contentOf(opened), bytes);
            continue;
        }
        EXPECT_EQ(error, "(no error)");
        const std::vector<uint8_t> after = contentOf(opened);
        // Everything before the first file's sector is as it was but for the
        // three records in the root directory.
        Opened again = openBytes(after);
        EXPECT_EQ(listing(*again.iso),
                  (std::vector<std::string>{"F 300 10 /A.BIN", "F 301 0 /B.BIN", "F 301 2049 /C.BIN"}));
        // Compares the sectors before 18, which include the volume descriptors. The root directory
        // in sector 18 is left out, because its records do change.
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 18 * 2048, after.begin()));
        EXPECT_EQ(again.iso->get("C.BIN")->readAll(), pattern(2049, 3));
    }
}

// A callback stops the repacking only by throwing, as a cancelled run does.
struct Stop {};

// The callback runs before its entry is touched. A and B are finished by then, with their records
// written, and C and D keep their old ones, so the image stays readable at the point where it
// stopped.
TEST(IsoRegenerate, ACallbackThatThrowsStopsBeforeThatEntry) {
    test::IsoImage image = flatImage();
    Opened opened = openBytes(image.bytes);
    auto source = memorySource(
        {{"A.BIN", pattern(10, 1)}, {"B.BIN", pattern(10, 2)}, {"C.BIN", pattern(10, 3)}, {"D.BIN", pattern(10, 4)}});
    EXPECT_THROW(opened.iso->regenerate(*source,
                                        [](const RegenerateStep& step) {
                                            if (step.name == "C.BIN") throw Stop{};
                                        }),
                 Stop);
    Opened before = openBytes(image.bytes);
    Opened after = openBytes(contentOf(opened));
    std::vector<std::string> old = listing(*before.iso);
    std::vector<std::string> now = listing(*after.iso);
    EXPECT_EQ(now[0], "F 300 10 /A.BIN");
    EXPECT_EQ(now[1], "F 301 10 /B.BIN");
    EXPECT_EQ(now[2], old[2]);
    EXPECT_EQ(now[3], old[3]);
    // C's old data is still whole in sectors 303 to 305: the shorter A and B ended at 301.
    EXPECT_EQ(after.iso->get("C.BIN")->readAll(), pattern(5000, 3));
}

// The source is checked against the whole list of files first. The message names both missing
// files at once, and no callback was made.
TEST(IsoRegenerate, ASourceLackingEntriesChangesNothing) {
    test::IsoImage image = flatImage();
    Opened opened = openBytes(image.bytes);
    auto source = memorySource({{"A.BIN", pattern(10, 1)}, {"C.BIN", pattern(10, 3)}});
    int calls = 0;
    EXPECT_EQ(errorOf([&] { opened.iso->regenerate(*source, [&](const RegenerateStep&) { ++calls; }); }),
              "Can't repack the image: 'src' lacks 'B.BIN', 'D.BIN'");
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(contentOf(opened), image.bytes);
}

// The repacking deals with files at the top level. A directory there would need its own content
// moved, so the image is refused even when the source has something of that name.
TEST(IsoRegenerate, ATopLevelDirectoryIsRefused) {
    test::IsoImage image =
        test::buildIsoImage(IsoTree::dir("", {IsoTree::file("A.BIN;1", "a"), IsoTree::dir("SUB", {})}));
    Opened opened = openBytes(image.bytes);
    auto source = memorySource({{"A.BIN", bytesOf("b")}, {"SUB", {}}});
    EXPECT_EQ(errorOf([&] { opened.iso->regenerate(*source, nullptr); }),
              "Can't repack the image: its top level holds the directory 'SUB'");
    EXPECT_EQ(contentOf(opened), image.bytes);
}

TEST(IsoRegenerate, MembersThatAreNoReadableRegularFileAreRefusedBeforeAnythingIsWritten) {
    const std::pair<const char*, std::function<void(const std::filesystem::path&)>> cases[] = {
        {"a directory", [](const auto& path) { std::filesystem::create_directory(path); }},
        {"a FIFO", [](const auto& path) { ASSERT_TRUE(test::makeFifo(path)); }},
        {"a link to a directory",
         [](const auto& path) {
             std::filesystem::create_directory(path.string() + ".dir");
             std::filesystem::create_directory_symlink(path.string() + ".dir", path);
         }},
    };
    for (const auto& [label, make] : cases) {
        SCOPED_TRACE(label);
        // A plain directory can be made on every host; the other two cases run where the host has
        // FIFOs and links.
        if (std::string(label) != "a directory" && !test::haveSpecialFiles()) continue;
        test::TempDir dir;
        std::filesystem::create_directory(dir / "src");
        test::writeFile(dir / "src" / "A.BIN", pattern(10, 1));
        make(dir / "src" / "B.BIN");
        test::writeFile(dir / "src" / "C.BIN", pattern(3000, 3));
        test::writeFile(dir / "src" / "D.BIN", pattern(20, 4));
        test::IsoImage image = flatImage();
        Opened opened = openBytes(image.bytes);
        // Reads from a real directory, whose name "src" appears in the message. A stands before
        // the bad B and is fine, yet it isn't written either: the check covers the whole source
        // before the first step.
        Directory source((dir / "src").string());
        int calls = 0;
        EXPECT_EQ(errorOf([&] { opened.iso->regenerate(source, [&](const RegenerateStep&) { ++calls; }); }),
                  "Can't repack the image: 'src' has no readable regular file for 'B.BIN'");
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(contentOf(opened), image.bytes);
    }
}

// Unlike the checks made at the start, these failures come up at the file's turn. The repacking
// goes on, gives the file a size of 0 and returns the reason, so the record doesn't point to data
// that isn't there.
TEST(IsoRegenerate, AFileThatCannotBeCopiedIsLeftEmptyAndItsReasonReturned) {
    struct Case {
        const char* label;
        // A source whose D.BIN cannot be copied, in `dir`.
        std::function<ContainerPtr(const std::filesystem::path& dir)> source;
        const char* reason;
    };
    const Case cases[] = {
        {"a host file that would run past the image's end",
         [](const std::filesystem::path& dir) -> ContainerPtr {
             test::writeFile(dir / "A.BIN", pattern(10, 1));
             test::writeFile(dir / "B.BIN", pattern(10, 2));
             test::writeFile(dir / "C.BIN", pattern(3000, 3));
             // C ends in sector 303, so D would begin at 304, and 20000 bytes need ten sectors.
             test::writeFile(dir / "D.BIN", pattern(20000, 4));
             return std::make_shared<Directory>(dir.string());
         },
         "'D.BIN' does not fit the image"},
        // A window over a few bytes that claims 4 GiB: its size alone fails it.
        {"a file larger than a record can hold",
         [](const std::filesystem::path&) -> ContainerPtr {
             auto source =
                 memorySource({{"A.BIN", pattern(10, 1)}, {"B.BIN", pattern(10, 2)}, {"C.BIN", pattern(3000, 3)}});
             auto d = std::make_shared<FileContainer>("D.BIN");
             // The window claims 2^32 bytes over a stream of 20. A record's size has 32 bits, so
             // this is one more than it can hold, and the copy is turned down on the size alone
             // without reading.
             d->setStream(std::make_shared<SliceStreamNoClose>(std::make_shared<MemoryStream>(pattern(20, 4)), 0,
                                                               uint64_t{1} << 32));
             source->add(d);
             return source;
         },
         "'D.BIN': 4294967296 bytes are more than a directory record can hold (4294967295)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempDir dir;
        std::filesystem::create_directory(dir / "src");
        ContainerPtr source = c.source(dir / "src");
        test::IsoImage image = flatImage();
        Opened opened = openBytes(image.bytes);
        std::vector<RegenerateStep> calls;
        const RegenerateResult result =
            opened.iso->regenerate(*source, [&](const RegenerateStep& step) { calls.push_back(step); });
        const uint64_t size = image.bytes.size();
        // The failed file is reported twice at the same place: once before the attempt and once
        // with the last field set. C's 3000 bytes take 302 and 303, which puts D at 304.
        EXPECT_EQ(calls, (std::vector<RegenerateStep>{{"A.BIN", 2, 6, 300 * 2048, size, false},
                                                      {"B.BIN", 3, 6, 301 * 2048, size, false},
                                                      {"C.BIN", 4, 6, 302 * 2048, size, false},
                                                      {"D.BIN", 5, 6, 304 * 2048, size, false},
                                                      {"D.BIN", 5, 6, 304 * 2048, size, true}}));
        EXPECT_EQ(result.failures, (std::vector<RegenerateFailure>{{"D.BIN", c.reason}}));
        EXPECT_EQ(result.describeFailures(), std::string("'D.BIN' (") + c.reason + ")");
        Opened again = openBytes(contentOf(opened));
        EXPECT_EQ(listing(*again.iso), (std::vector<std::string>{"F 300 10 /A.BIN", "F 301 10 /B.BIN",
                                                                 "F 302 3000 /C.BIN", "F 304 0 /D.BIN"}));
        EXPECT_EQ(again.iso->get("C.BIN")->readAll(), pattern(3000, 3));
        EXPECT_EQ(contentOf(opened).size(), image.bytes.size());
    }
}

// The call that reports a failure comes before the empty record is written. Throwing from it
// therefore leaves B's record as it was, where returning would have set its size to 0.
TEST(IsoRegenerate, StoppingOnAFailureLeavesThatRecordUnwritten) {
    test::TempDir dir;
    std::filesystem::create_directory(dir / "src");
    test::writeFile(dir / "src" / "A.BIN", pattern(10, 1));
    test::writeFile(dir / "src" / "B.BIN", pattern(30000, 2));  // would run past the image's end
    test::writeFile(dir / "src" / "C.BIN", pattern(10, 3));
    test::writeFile(dir / "src" / "D.BIN", pattern(10, 4));
    test::IsoImage image = flatImage();
    Opened opened = openBytes(image.bytes);
    Directory source((dir / "src").string());
    EXPECT_THROW(opened.iso->regenerate(source,
                                        [](const RegenerateStep& step) {
                                            if (step.failed) throw Stop{};
                                        }),
                 Stop);
    Opened again = openBytes(contentOf(opened));
    Opened before = openBytes(image.bytes);
    EXPECT_EQ(listing(*again.iso)[0], "F 300 10 /A.BIN");
    // B and C keep the sectors and sizes they had, while A, finished before the failure, shows its
    // new size.
    EXPECT_EQ(listing(*again.iso)[1], listing(*before.iso)[1]);
    EXPECT_EQ(listing(*again.iso)[2], listing(*before.iso)[2]);
}

}  // namespace
}  // namespace quorvex
