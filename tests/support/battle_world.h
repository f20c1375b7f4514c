// The battle, miscellaneous-file and movie part of the sample game as a
// run's world: the files `addBattleContent` describes, written as a disc
// with the nine containers (flat images that keep each file's room after
// it), the translation folder as the patch archive, and both movie packs
// beside the program.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mkgame/sample_game.h"
#include "support/temp_dir.h"

namespace quorvex::test {

// The bytes of a FileData.
std::vector<uint8_t> bytesOf(const mkgame::FileData& data);

// A movie pack: `entries` (path -> bytes, or no bytes for a directory),
// written in that order and scrambled as the movie job reads it.
void writeMoviePack(const std::filesystem::path& out,
                    const std::vector<std::pair<std::string, std::optional<std::vector<uint8_t>>>>& entries);

// For the life of the object: a fresh working directory (entered) with
// "english.iso", "output.iso", "translation/" and the two movie packs;
// FS.patch over the translation folder, FS.input and FS.output open.
class BattleWorld {
public:
    explicit BattleWorld(const mkgame::Options& options = {});
    ~BattleWorld();
    BattleWorld(const BattleWorld&) = delete;
    BattleWorld& operator=(const BattleWorld&) = delete;

    mkgame::SampleGame game;
    const std::filesystem::path& dir() const { return work_.path(); }
    std::filesystem::path inputImage() const { return work_ / "english.iso"; }
    std::filesystem::path outputImage() const { return work_ / "output.iso"; }
    // Closes and opens the output image again, as a later run would.
    void reopenOutput();

private:
    TempDir work_{true};
};

}  // namespace quorvex::test
