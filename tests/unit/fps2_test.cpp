/*
 * Builds small FPS2 archives in memory, reads them through Fps2Archive and checks the members and
 * the bytes that rawBuffer writes back. A file is an 8-byte header with the magic and the count,
 * then a 12-byte record per member holding offset, length, three type bytes and one more byte,
 * then the data. The rebuild lays the data out anew at multiples of 64, taking a member's
 * replacement stream where one was set. Several tests therefore read the rebuilt bytes in a second
 * archive.
 */
#include "util/fps2.h"

#include <gtest/gtest.h>

#include "mkgame/fps_writer.h"
#include "support/damaged_file.h"
#include "util/error.h"
#include "util/vfs/memory_stream.h"

namespace quorvex {
namespace {

using mkgame::textAt;
using mkgame::u32At;

// A pointer to the helper's instance for this archive type, so it is called like a function.
constexpr auto archiveOf = &test::readerOver<Fps2Archive>;

using mkgame::contentOf;

StreamPtr streamOf(const std::string& text) {
    return std::make_shared<PatchedMemoryStream>(std::vector<uint8_t>(text.begin(), text.end()));
}

// The cast isn't checked. It holds because the archive's add refuses nodes of other types, as the
// last test shows. An index past the end throws from at().
Fps2Entry& entryAt(Fps2Archive& archive, size_t i) { return static_cast<Fps2Entry&>(*archive.children().at(i)); }

TEST(Fps2, ReadsMembersWithTypesAndIndexes) {
    auto archive = archiveOf(mkgame::makeFps2(
        {{"sb7", "script", 0x5A}, {"", "", 0, true}, {"tm", "texture", 7}, {"sb7", "second script", 1}}));
    EXPECT_EQ(archive->name, "archive");
    EXPECT_EQ(archive->count, 4u);
    ASSERT_EQ(archive->children().size(), 4u);
    EXPECT_EQ(entryAt(*archive, 0).name, "sb7");
    EXPECT_EQ(entryAt(*archive, 0).kindName(), "sb7");
    EXPECT_EQ(entryAt(*archive, 0).unk, 0x5A);
    // The name stops at the first zero byte of the type, while kindName keeps all three bytes.
    // That is why the expected strings below are built with an explicit length.
    EXPECT_EQ(entryAt(*archive, 1).name, "");
    EXPECT_EQ(entryAt(*archive, 1).kindName(), std::string(3, '\0'));
    EXPECT_EQ(entryAt(*archive, 2).name, "tm");
    EXPECT_EQ(entryAt(*archive, 2).kindName(), std::string("tm\0", 3));
    // The untyped member takes an index as well, so indexes follow the positions in the table
    // without gaps.
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(entryAt(*archive, i).index, i);
    EXPECT_EQ(entryAt(*archive, 3).archive, archive.get());
    // Types are shared: get returns the first member of the type.
    EXPECT_EQ(contentOf(*archive->get("sb7")), "script");
    EXPECT_EQ(contentOf(entryAt(*archive, 3)), "second script");
    EXPECT_EQ(contentOf(*archive->get("tm")), "texture");
}

TEST(Fps2, RebuildAlignsEveryMemberTo64) {
    auto archive = archiveOf(mkgame::makeFps2({{"sb7", std::string(10, 'a'), 3}, {"tex", std::string(70, 'b'), 4}}));
    std::vector<uint8_t> out = archive->rawBuffer();

    // The table ends at 8 + 2 * 12 = 32, so data starts at 64. The first member ends at 74 and the
    // second starts at 128, ends at 198 and is padded to 256.
    ASSERT_EQ(out.size(), 256u);
    EXPECT_EQ(textAt(out, 0, 4), "FPS2");
    EXPECT_EQ(u32At(out, 4), 2u);
    EXPECT_EQ(u32At(out, 8), 64u);
    EXPECT_EQ(u32At(out, 12), 10u);
    // The fourth byte is the entry's unk value, carried over unchanged next to the type.
    EXPECT_EQ(textAt(out, 16, 4), std::string("sb7\x03", 4));
    EXPECT_EQ(u32At(out, 20), 128u);
    EXPECT_EQ(u32At(out, 24), 70u);
    EXPECT_EQ(textAt(out, 28, 4), std::string("tex\x04", 4));
    EXPECT_EQ(textAt(out, 32, 32), std::string(32, '\0'));  // table to first data
    EXPECT_EQ(textAt(out, 64, 10), std::string(10, 'a'));
    EXPECT_EQ(textAt(out, 74, 54), std::string(54, '\0'));  // between members
    EXPECT_EQ(textAt(out, 128, 70), std::string(70, 'b'));
    EXPECT_EQ(textAt(out, 198, 58), std::string(58, '\0'));  // up to the end

    // Reading the result back shows that the new offsets and lengths fit the data.
    auto again = archiveOf(out);
    EXPECT_EQ(contentOf(entryAt(*again, 1)), std::string(70, 'b'));
    EXPECT_EQ(entryAt(*again, 1).unk, 4);
}

TEST(Fps2, EmptyMembersStayEmpty) {
    // A member typed 0 0 0 is written empty whatever it holds; so is one
    // recorded with length 0, even after it was given content.
    auto archive = archiveOf(mkgame::makeFps2({{"", "ignored content", 9}, {"sb7", "", 2}, {"dat", "kept", 1}}));
    entryAt(*archive, 1).setStream(streamOf("new content"));
    entryAt(*archive, 0).setStream(streamOf("more ignored content"));
    std::vector<uint8_t> out = archive->rawBuffer();

    // The table ends at 8 + 3 * 12 = 44 and the only data starts at 64, so the file ends at 128.
    // The two empty members take no room.
    ASSERT_EQ(out.size(), 128u);
    // An empty member is written with offset 0 as well as length 0, but keeps its type and its
    // fourth byte.
    EXPECT_EQ(u32At(out, 8), 0u);
    EXPECT_EQ(u32At(out, 12), 0u);
    EXPECT_EQ(textAt(out, 16, 4), std::string("\0\0\0\x09", 4));
    EXPECT_EQ(u32At(out, 20), 0u);
    EXPECT_EQ(u32At(out, 24), 0u);
    EXPECT_EQ(textAt(out, 28, 4), std::string("sb7\x02", 4));
    EXPECT_EQ(u32At(out, 32), 64u);
    EXPECT_EQ(u32At(out, 36), 4u);
    EXPECT_EQ(textAt(out, 64, 4), "kept");
    EXPECT_EQ(textAt(out, 68, 60), std::string(60, '\0'));
}

TEST(Fps2, NoMembers) {
    auto archive = archiveOf(mkgame::makeFps2({}));
    EXPECT_TRUE(archive->children().empty());
    std::vector<uint8_t> out = archive->rawBuffer();
    // With no records the 8-byte header is still padded to 64. The count at offset 4 is zero like
    // the padding.
    std::vector<uint8_t> expected(64, 0);
    expected[0] = 'F', expected[1] = 'P', expected[2] = 'S', expected[3] = '2';
    EXPECT_EQ(out, expected);
}

TEST(Fps2, ReplacedMemberIsWrittenWholeFromItsStart) {
    auto archive = archiveOf(mkgame::makeFps2({{"sb7", "old script"}, {"tm", "texture"}}));
    StreamPtr replacement = streamOf("a translated script of some length");
    archive->get("sb7")->setStream(replacement);
    // Moved off the start to show that the rebuild writes the stream from its beginning and then
    // puts the position back.
    replacement->setPosition(20);

    std::vector<uint8_t> out = archive->rawBuffer();
    EXPECT_EQ(replacement->position(), 20u);
    auto again = archiveOf(out);
    EXPECT_EQ(contentOf(*again->get("sb7")), "a translated script of some length");
    EXPECT_EQ(contentOf(*again->get("tm")), "texture");
    // The offset of the second member. The replacement has 34 bytes and ends at 64 + 34 = 98, so
    // the next multiple of 64 is 128.
    EXPECT_EQ(u32At(out, 20), 128u);

    // Repeating the rebuild gives the same bytes; untouched members still
    // read their own content.
    EXPECT_EQ(archive->rawBuffer(), out);
    EXPECT_EQ(contentOf(*archive->get("tm")), "texture");
}

TEST(Fps2, SizeLimit) {
    // One member: its data starts at 64, so 16 MiB - 64 bytes fill the
    // limit exactly; one byte more is refused.
    auto archive = archiveOf(mkgame::makeFps2({{"sb7", "x"}}));
    const size_t fits = Fps2Archive::kMaxSize - 64;
    archive->get("sb7")->setStream(std::make_shared<PatchedMemoryStream>(std::vector<uint8_t>(fits, 0x77)));
    std::vector<uint8_t> out = archive->rawBuffer();
    EXPECT_EQ(out.size(), Fps2Archive::kMaxSize);
    // The last byte is data, so the full size is reached without padding.
    EXPECT_EQ(out.back(), 0x77);

    // The data would end at 16777217, which rounds up to 16777280. The limit applies to the padded
    // size, and that is the number in the message.
    archive->get("sb7")->setStream(std::make_shared<PatchedMemoryStream>(std::vector<uint8_t>(fits + 1, 0x77)));
    try {
        archive->rawBuffer();
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "FPS2 archive too large to rebuild: 16777280 bytes, at most 16777216 are supported");
    }
}

TEST(Fps2, RejectsMalformedFiles) {
    // The second record starts at 8 + 12 = 20, so its length is at 24. Only one field is changed
    // in each damaged copy, which ties the error to that field.
    std::vector<uint8_t> good = mkgame::makeFps2({{"sb7", "script"}, {"tm", "texture"}});
    // The wrapping case puts six bytes at 0xFFFFFFFE. In 32 bits that sum would be 4 and look as
    // if it lay inside the file, so the range check must not wrap.
    test::expectRefused(
        {
            {"wrong magic", std::vector<uint8_t>{'F', 'P', 'S', '3', 0, 0, 0, 0},
             "This file isn't a FPS2 one magic: 'FPS3'"},
            {"empty", {}, "This file isn't a FPS2 one magic: ''"},
            {"no count", std::vector<uint8_t>{'F', 'P', 'S', '2', 1},
             "FPS2 header cut short: the file holds 5 bytes, the header needs 8"},
            {"count beyond the file", test::withU32(good, 4, 0xFFFFFFFF),
             "FPS2 member table outside the file: 4294967295 records"},
            {"member beyond the file", test::withU32(good, 8 + 12 + 4, 5000), "FPS2 member 1 ('tm') outside the file"},
            {"member offset wrapping", test::withU32(good, 8, 0xFFFFFFFE), "FPS2 member 0 ('sb7') outside the file"},
        },
        [](const std::vector<uint8_t>& bytes) { archiveOf(bytes); });
}

TEST(Fps2, AddedMembersTakeTheNextIndex) {
    auto archive = archiveOf(mkgame::makeFps2({{"sb7", "script"}}));
    auto entry = std::make_shared<Fps2Entry>(Fps2Entry::Type{'d', 'a', 't'}, 0, 0, 5, 0);
    entry->setStream(streamOf("added"));
    archive->add(entry);
    // The index is set by add and follows the one member already there, which has index 0.
    EXPECT_EQ(entry->index, 1u);
    // A plain node has no type to write into the table, so it is refused when added and not at the
    // rebuild.
    EXPECT_THROW(archive->add(std::make_shared<FileContainer>("plain")), Error);
    // The added member has to appear in the rebuilt count, table and data for the second archive
    // to find it by type.
    auto again = archiveOf(archive->rawBuffer());
    EXPECT_EQ(contentOf(*again->get("dat")), "added");
}

}  // namespace
}  // namespace quorvex
