/*
 * Generates only the script part of a sample game and checks that a seed changes its texts but not
 * its layout, and that it contains the files expected by name, number and size. Both tests go
 * through scriptContent, which sets seed and scale before addScriptContent fills the image and
 * translation lists.
 */
#include "mkgame/script_content.h"

#include <gtest/gtest.h>

namespace quorvex::mkgame {
namespace {

SampleGame scriptContent(uint32_t seed, Scale scale = Scale::Tiny) {
    SampleGame game;
    game.options.seed = seed;
    game.options.scale = scale;
    addScriptContent(game);
    return game;
}

TEST(ScriptContent, AnotherSeedGivesOtherTextsInTheSameLayout) {
    // The second game with seed 1 separates real seed differences from output that varies between
    // runs.
    SampleGame one = scriptContent(1), again = scriptContent(1), other = scriptContent(2);
    ASSERT_EQ(one.image.size(), other.image.size());
    size_t differing = 0;
    for (size_t i = 0; i < one.image.size(); ++i) {
        EXPECT_EQ(one.image[i].path, other.image[i].path);
        EXPECT_EQ(one.image[i].data.bytes, again.image[i].data.bytes) << one.image[i].path;
        differing += one.image[i].data.bytes != other.image[i].data.bytes;
    }
    // Stricter than "some differ": every image file made here must depend on the seed.
    EXPECT_EQ(differing, one.image.size());
    ASSERT_EQ(one.translation.size(), other.translation.size());
    for (const auto& [path, bytes] : one.translation) {
        ASSERT_TRUE(other.translation.count(path)) << path;
        EXPECT_NE(bytes, other.translation.at(path)) << path;
    }
    EXPECT_EQ(one.deliberateGaps, other.deliberateGaps);
}

TEST(ScriptContent, TheFilesTheJobsOpen) {
    SampleGame game = scriptContent(1);
    int skits = 0, zones = 0, maps = 0;
    for (const ImageFile& file : game.image) {
        // rfind with position 0 matches only at the start, so it tests for a prefix.
        skits += file.path.rfind("se/CHT_", 0) == 0;
        // A zone path such as npc/TV_AJI.npc has 14 characters, with its extension from position
        // 10.
        zones += file.path.rfind("npc/TV_", 0) == 0 && file.path.size() == 14 && file.path.substr(10) == ".npc";
        maps += file.path.rfind("map/", 0) == 0;
    }
    EXPECT_EQ(skits, 538);
    EXPECT_EQ(zones, 47);
    EXPECT_GT(maps, 7);
    for (const char* path :
         {"se/CHT_000.SKT", "se/CHT_537.SKT", "npc/TV_AJI.npc", "npc/TV_YUR.npc", "map/MAP.PKF", "map/GRA_D00.PKB",
          "map/SHI_D00E.PKB", "root/FIELD00.SB7", "root/FIELD03.SB7", "field/F1.SLZ"})
        EXPECT_NE(game.find(path), nullptr) << path;
    EXPECT_EQ(game.file("field/FD_ITEM_DATA.ID7").data.size(), 146u * 40);
    EXPECT_EQ(game.file("field/FD_COLI_DATA.CB7").data.size(), 176u * 212);
    // Skits are numbered from 000, so 538 of them end at 537.
    EXPECT_EQ(game.find("se/CHT_538.SKT"), nullptr);
    EXPECT_EQ(game.translation.count(std::string("script2/FOR_D01.txt")), 0u);
    EXPECT_NE(game.find(std::string("map/") + kMapWithoutLineFile), nullptr);
    EXPECT_NE(game.find(std::string("map/") + kMapWithShortLineFile), nullptr);
    for (const char* path :
         {"system.in", "system.out", "skits2/CHT_537.SKT.txt", "tv/TV_AJI/tm2", "tv/TV_YUR/animation", "field/item.txt",
          "field/coli.txt", "field/script/FIELD02.SB7.txt", "field/images/F1_0027.tm2"})
        EXPECT_EQ(game.translation.count(path), 1u) << path;
}

}  // namespace
}  // namespace quorvex::mkgame
