/*
 * Drives an archive reader over byte images made in memory and compares what it reads, and what it
 * writes back, with byte offsets worked out by hand. Most tests follow one path: build a file,
 * open it through archiveOf, look at or change the members, then rebuild and check the output,
 * often by opening it a second time. The built files keep their table and data at other places
 * than a rebuild does, so the two layouts can't be confused. The last tests feed cut or altered
 * files and check the exact error text.
 */
#include "util/fps3.h"

#include <gtest/gtest.h>

#include "mkgame/fps_writer.h"
#include "support/damaged_file.h"
#include "util/error.h"
#include "util/vfs/memory_stream.h"

namespace quorvex {
namespace {

using mkgame::textAt;
using mkgame::u32At;

// A pointer to the helper's instance for this archive type. The tests call it with the raw bytes
// and get back a pointer to the opened archive; a malformed file makes the call throw.
constexpr auto archiveOf = &test::readerOver<Fps3Archive>;

using mkgame::contentOf;

// Writes the archive into a memory stream and copies the bytes out, because the stream's buffer is
// gone once the function returns.
std::vector<uint8_t> rebuild(Fps3Archive& archive) {
    MemoryStream out;
    archive.copyTo(out);
    return std::vector<uint8_t>(out.data().begin(), out.data().end());
}

const std::string kLongName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";  // 32 bytes, no NUL

// One ordinary name, one empty name and one that fills the 32-byte field, with data of 12, 1 and
// 40 bytes. The odd lengths matter: any padding between members would shift the offsets expected
// below.
mkgame::Fps3File threeMembers() {
    mkgame::Fps3File file;
    file.members = {mkgame::fps3Member("CHTSC.SB7", "script bytes"), mkgame::fps3Member("", "x"),
                    mkgame::fps3Member(kLongName, std::string(40, 'L'))};
    return file;
}

TEST(Fps3, ReadsMembersFromTheirRecordedOffsets) {
    auto archive = archiveOf(mkgame::makeFps3(threeMembers()));
    EXPECT_EQ(archive->name, "archive");
    EXPECT_EQ(archive->count, 3u);
    EXPECT_EQ(archive->unk1, 0x22222222u);
    ASSERT_EQ(archive->children().size(), 3u);
    EXPECT_EQ(archive->children()[0]->name, "CHTSC.SB7");
    EXPECT_EQ(archive->children()[1]->name, "");
    EXPECT_EQ(archive->children()[2]->name, kLongName);  // all 32 bytes, no terminator
    EXPECT_EQ(contentOf(*archive->get("CHTSC.SB7")), "script bytes");
    EXPECT_EQ(contentOf(*archive->get(kLongName)), std::string(40, 'L'));
    // The nameless member is reached by its position, since there is no name to look up.
    EXPECT_EQ(contentOf(*archive->children()[1]), "x");
    EXPECT_EQ(archive->get("CHTSC.SB7")->parent, archive.get());
    // The entry's own link to its archive has to match the parent pointer checked on the line
    // before.
    EXPECT_EQ(static_cast<Fps3Entry&>(*archive->children()[2]).archive, archive.get());
    EXPECT_THROW(archive->get("MISSING"), Error);
}

// A rebuild doesn't keep the offsets of the file it was read from. The table goes right behind the
// 28-byte header and the data begins at the next multiple of 32.
TEST(Fps3, RebuildPlacesDataBackToBackAfterAlignedTable) {
    auto archive = archiveOf(mkgame::makeFps3(threeMembers()));
    std::vector<uint8_t> out = rebuild(*archive);

    // 28 + 3 * 40 = 148, rounded up to 160.
    ASSERT_EQ(out.size(), 160u + 12 + 1 + 40);
    EXPECT_EQ(textAt(out, 0, 4), "FPS3");
    EXPECT_EQ(u32At(out, 4), 3u);
    // The table's offset, followed by the offset of the first data byte. The three values after
    // them are carried over from the source file unchanged.
    EXPECT_EQ(u32At(out, 8), 28u);
    EXPECT_EQ(u32At(out, 12), 160u);
    EXPECT_EQ(u32At(out, 16), 0x11111111u);
    EXPECT_EQ(u32At(out, 20), 0x22222222u);
    EXPECT_EQ(u32At(out, 24), 0x33333333u);
    // Each start is the previous start plus the previous length: 160 + 12 = 172, then 172 + 1 =
    // 173. Members aren't aligned singly.
    const uint32_t starts[] = {160, 172, 173};
    const uint32_t lengths[] = {12, 1, 40};
    for (int i = 0; i < 3; ++i) {
        // Record i is at 28 + 40 * i: a 4-byte start, a 4-byte length and the 32-byte name.
        EXPECT_EQ(u32At(out, 28 + 40 * i), starts[i]) << i;
        EXPECT_EQ(u32At(out, 28 + 40 * i + 4), lengths[i]) << i;
    }
    EXPECT_EQ(textAt(out, 36, 32), std::string("CHTSC.SB7") + std::string(23, '\0'));
    // The third record starts at 28 + 2 * 40 = 108, so its name is at 116 and ends at 148, where
    // the table ends. The 12 bytes from there to 160 must be zero.
    EXPECT_EQ(textAt(out, 116, 32), kLongName);
    EXPECT_EQ(textAt(out, 148, 12), std::string(12, '\0'));
    EXPECT_EQ(textAt(out, 160, 12), "script bytes");
    EXPECT_EQ(textAt(out, 172, 1), "x");
    EXPECT_EQ(textAt(out, 173, 40), std::string(40, 'L'));

    // The rebuilt file reads back to the same members.
    auto again = archiveOf(out);
    ASSERT_EQ(again->children().size(), 3u);
    EXPECT_EQ(contentOf(*again->get(kLongName)), std::string(40, 'L'));
    EXPECT_EQ(again->unk2, 0x33333333u);
}

TEST(Fps3, NameFieldsAreWrittenBackAsRead) {
    mkgame::Fps3File file;
    std::vector<uint8_t> field = {'A', '.', 'B', 0, 'o', 'l', 'd'};  // bytes after the NUL survive
    file.members = {mkgame::Fps3Member{field, "abc"}};
    auto archive = archiveOf(mkgame::makeFps3(file));
    EXPECT_EQ(archive->children()[0]->name, "A.B");
    std::vector<uint8_t> out = rebuild(*archive);
    // The explicit length 7 keeps the NUL inside the literal; without it the string would end
    // after "A.B". With 25 zero bytes it fills the 32-byte field.
    EXPECT_EQ(textAt(out, 36, 32), std::string("A.B\0old", 7) + std::string(25, '\0'));
}

// With no members the data offset still gets rounded, from 28 to 32, and the file ends there after
// four zero bytes.
TEST(Fps3, EmptyArchive) {
    auto archive = archiveOf(mkgame::makeFps3({}));
    EXPECT_TRUE(archive->children().empty());
    std::vector<uint8_t> out = rebuild(*archive);
    ASSERT_EQ(out.size(), 32u);
    EXPECT_EQ(u32At(out, 4), 0u);
    EXPECT_EQ(u32At(out, 12), 32u);
    EXPECT_EQ(textAt(out, 28, 4), std::string(4, '\0'));
}

TEST(Fps3, ReplacedMemberIsWrittenFromItsStart) {
    auto archive = archiveOf(mkgame::makeFps3(threeMembers()));
    std::string replacement = "a longer replacement script";
    auto stream = std::make_shared<PatchedMemoryStream>(std::vector<uint8_t>(replacement.begin(), replacement.end()));
    ContainerPtr script = archive->get("CHTSC.SB7");
    script->setStream(stream);
    stream->setPosition(9);  // left mid-way by whoever wrote it

    std::vector<uint8_t> out = archive->readAll();  // through toMemory, so a rebuild as well
    auto again = archiveOf(out);
    EXPECT_EQ(contentOf(*again->get("CHTSC.SB7")), replacement);
    // The replacement has 27 bytes, so the first record's length becomes 27 and the second record,
    // at 28 + 40, must start at 160 + 27 = 187.
    EXPECT_EQ(u32At(out, 28 + 4), replacement.size());
    EXPECT_EQ(u32At(out, 28 + 40), 160u + replacement.size());
    EXPECT_EQ(contentOf(*again->children()[1]), "x");
    EXPECT_EQ(contentOf(*again->get(kLongName)), std::string(40, 'L'));
}

// Copying moves the position of the members' streams. A second rebuild that didn't start them
// again from 0 would differ from the first.
TEST(Fps3, RebuildIsRepeatableAndMembersKeepTheirBytes) {
    auto archive = archiveOf(mkgame::makeFps3(threeMembers()));
    std::vector<uint8_t> first = rebuild(*archive);
    std::vector<uint8_t> second = rebuild(*archive);
    EXPECT_EQ(first, second);
    EXPECT_EQ(contentOf(*archive->get("CHTSC.SB7")), "script bytes");
}

TEST(Fps3, AddedMemberIsPartOfTheRebuild) {
    auto archive = archiveOf(mkgame::makeFps3({}));
    auto entry = std::make_shared<Fps3Entry>("NEW.BIN");
    entry->setStream(std::make_shared<MemoryStream>(std::vector<uint8_t>{1, 2, 3}));
    // Adding also sets the entry's link to the archive, which a freshly made entry doesn't get
    // from its constructor.
    archive->add(entry);
    EXPECT_EQ(entry->archive, archive.get());
    std::vector<uint8_t> out = rebuild(*archive);
    EXPECT_EQ(out.size(), 96u + 3);  // 28 + 40 = 68, rounded up to 96
    auto again = archiveOf(out);
    ASSERT_EQ(again->children().size(), 1u);
    EXPECT_EQ(again->get("NEW.BIN")->readAll(), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(Fps3, RejectsMalformedFiles) {
    std::vector<uint8_t> good = mkgame::makeFps3(threeMembers());
    // In the built file the first member's record is at byte 40, so the start is changed at 40 and
    // the length at 44. Two of the values would pass a check done in 32 bits: 0xFFFFFFFF + 12
    // wraps to 11, and a table at 0xFFFFFFF0 with 3 * 40 bytes wraps to an end at 104.
    test::expectRefused(
        {
            {"wrong magic", std::vector<uint8_t>{'F', 'P', 'S', '2', 0, 0, 0, 0},
             "This file isn't a FPS3 one magic: 'FPS2'"},
            {"shorter than the magic", std::vector<uint8_t>{'F', 'P'}, "This file isn't a FPS3 one magic: 'FP'"},
            {"empty", {}, "This file isn't a FPS3 one magic: ''"},
            {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 20),
             "FPS3 header cut short: the file holds 20 bytes, the header needs 28"},
            {"count beyond the file", test::withU32(good, 4, 0x10000000), "FPS3 member table outside the file"},
            {"table beyond the file", test::withU32(good, 8, 0xFFFFFFF0), "FPS3 member table outside the file"},
            {"member beyond the file", test::withU32(good, 40 + 4, 100000),
             "FPS3 member 0 ('CHTSC.SB7') outside the file"},
            {"member offset wrapping", test::withU32(good, 40, 0xFFFFFFFF),
             "FPS3 member 0 ('CHTSC.SB7') outside the file"},
        },
        [](const std::vector<uint8_t>& bytes) { archiveOf(bytes); });
}

TEST(Fps3, RefusesForeignMembersAndLongNames) {
    auto archive = archiveOf(mkgame::makeFps3({}));
    EXPECT_THROW(archive->add(std::make_shared<FileContainer>("plain")), Error);
    // 33 bytes don't fit the name field and are refused rather than cut; the next line shows that
    // 32 still fit.
    EXPECT_THROW(Fps3Entry(kLongName + "6"), Error);
    EXPECT_EQ(Fps3Entry(kLongName).name, kLongName);
}

}  // namespace
}  // namespace quorvex
