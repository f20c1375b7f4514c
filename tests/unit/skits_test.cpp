/*
 * Tests how a translated picture and animation are put into a zone file, and how skits are named
 * and their lines read. The zone cases run from one table: zoneFile builds a file with two
 * pointers, patchZoneAnimation works on it, and either its error text or the whole resulting file
 * is compared. The skit lines come from a memory stream, so nothing here touches the disk.
 */
#include "jobs/skits.h"

#include <gtest/gtest.h>

#include "support/error_of.h"
#include "util/vfs/memory_stream.h"

namespace quorvex {
namespace {

// A zone file of `size` bytes with its two pointers.
std::vector<uint8_t> zoneFile(size_t size, uint32_t pictureAt, uint32_t animationAt) {
    // The size must be at least 0x11C (284), or storing the second pointer would write past the
    // vector.
    std::vector<uint8_t> file(size);
    for (size_t i = 0; i < size; ++i) file[i] = static_cast<uint8_t>(i * 7 + 1);
    storeU32(file.data() + 0x10C, pictureAt);
    storeU32(file.data() + 0x118, animationAt);
    return file;
}

TEST(ZoneAnimation, PartsFitUpToTheOtherPartOrTheEnd) {
    struct Case {
        const char* what;
        // A part ends at the other pointer if that lies further on, else at the end of the file:
        // pointers 0x200 and 0x300 give both parts 0x100 bytes. The picture is checked first, so
        // an animation pointer past the end is reported only when the picture fits.
        uint32_t pictureAt, animationAt;
        size_t pictureSize, animationSize;
        std::string error;  // empty: accepted
    };
    // A file of 0x400 bytes.
    const std::vector<Case> cases = {
        {"both fill their parts", 0x200, 0x300, 0x100, 0x100, ""},
        {"shorter parts", 0x200, 0x300, 0x10, 0x20, ""},
        {"animation first, picture to the end", 0x300, 0x200, 0x100, 0x100, ""},
        {"picture runs into the animation", 0x200, 0x300, 0x101, 0x10,
         "'npc/T.npc': the translated picture (257 bytes) is larger than the part it replaces (256 bytes)"},
        {"animation runs past the end", 0x200, 0x300, 0x10, 0x101,
         "'npc/T.npc': the translated animation (257 bytes) is larger than the part it replaces (256 bytes)"},
        {"picture after the animation runs past the end", 0x300, 0x200, 0x101, 0x10,
         "'npc/T.npc': the translated picture (257 bytes) is larger than the part it replaces (256 bytes)"},
        {"pointer past the end", 0x200, 0x500, 0x10, 0x10,
         "'npc/T.npc': the animation offset 1280 lies past the end of the file (1024 bytes)"},
        {"picture beyond the end while the other pointer lies past it", 0x200, 0x500, 0x201, 0x10,
         "'npc/T.npc': the translated picture (513 bytes) is larger than the part it replaces (512 bytes)"},
        {"equal pointers: the picture's part is empty", 0x200, 0x200, 0x10, 0x10,
         "'npc/T.npc': the translated picture (16 bytes) is larger than the part it replaces (0 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> file = zoneFile(0x400, c.pictureAt, c.animationAt);
        std::vector<uint8_t> picture(c.pictureSize, 0xA1), animation(c.animationSize, 0xB2);
        std::vector<uint8_t> out;
        std::string error = test::errorOf([&] { out = patchZoneAnimation(file, picture, animation, "npc/T.npc"); });
        if (!c.error.empty()) {
            EXPECT_EQ(error, c.error);
            continue;
        }
        EXPECT_EQ(error, "(no error)");
        // Starting from the input makes the comparison cover the bytes around the parts too,
        // including the old bytes left behind a shorter part.
        std::vector<uint8_t> expected = file;
        std::copy(picture.begin(), picture.end(), expected.begin() + c.pictureAt);
        std::copy(animation.begin(), animation.end(), expected.begin() + c.animationAt);
        EXPECT_EQ(out, expected);
    }
    // 0x11B bytes is one short of holding the pointer at 0x118, which ends at 0x11C.
    EXPECT_EQ(test::errorOf([] { patchZoneAnimation(std::vector<uint8_t>(0x11B), {}, {}, "npc/S.npc"); }),
              "'npc/S.npc' is too short for a zone animation (283 bytes)");
}

TEST(Skit, NamesAndLineFiles) {
    EXPECT_EQ(skitName(0), "CHT_000");
    EXPECT_EQ(skitName(537), "CHT_537");
    // Lines are split first and the written backslash-n is turned into a line break afterwards, so
    // one file line can give text of two lines. Spaces at the ends and empty lines are kept.
    const std::string text = "  Hola\\nmundo \r\nSegunda\rTercera\n\n<SPEECH*>Fin\\n";
    MemoryStream stream(std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(readSkitLines(stream),
              (std::vector<std::string>{"  Hola\nmundo ", "Segunda", "Tercera", "", "<SPEECH*>Fin\n"}));
}

}  // namespace
}  // namespace quorvex
