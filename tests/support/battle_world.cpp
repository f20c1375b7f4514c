/*
 * Builds a complete world on disk and then points the global FS state at it. The same game is
 * written twice, so the output image starts out equal to the input image. All files exist before
 * FS is initialised over the translation folder and the two images are opened. The destructor
 * undoes only the global part: it closes both images and leaves empty containers in FS. Since FS
 * is shared by the whole process, two of these objects alive together would replace each other's
 * images.
 */
#include "support/battle_world.h"

#include <memory>

#include "support/flat_image.h"
#include "support/pfs_archive.h"
#include "util/pfs.h"
#include "util/tocommon/work_area.h"
#include "util/vfs/directory.h"
#include "util/vfs/file_stream.h"

namespace quorvex::test {

namespace {

// Above this, the event container marks an UNDUB image.
constexpr uint64_t kUndubEventClaim = 800'000'000 + 2048 * 16;

// Splits each path at its first slash into mount and identifier: "btl/BTL_USU.BIN" becomes
// "BTL_USU.BIN;1" in mount "btl". A path without a slash names no mount and is skipped. Files keep
// their order within a mount.
void writeDisc(const mkgame::SampleGame& game, const std::filesystem::path& out) {
    std::map<std::string, std::vector<FlatFile>> mounts;
    for (const mkgame::ImageFile& f : game.image) {
        const size_t slash = f.path.find('/');
        if (slash == std::string::npos) continue;
        mounts[f.path.substr(0, slash)].push_back({f.path.substr(slash + 1) + ";1", bytesOf(f.data), f.roomAfter});
    }
    // An undub disc claims 800,000,000 + 32,768 = 800,032,768 bytes for its event container; 0
    // keeps the real size.
    writeFlatDisc(out, mounts, game.options.undub ? kUndubEventClaim : 0);
}

}  // namespace

// The literal bytes come first, then randomSize generated ones. The generator depends on the seed
// alone, so a test can call this again and get the same bytes that were written to the disc.
std::vector<uint8_t> bytesOf(const mkgame::FileData& data) {
    std::vector<uint8_t> bytes = data.bytes;
    uint32_t state = data.randomSeed * 2246822519u + 0x9E3779B9u;
    // A xorshift state of zero would stay zero for good and yield nothing but zero bytes.
    if (state == 0) state = 1;
    for (uint64_t i = 0; i < data.randomSize; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes.push_back(static_cast<uint8_t>(state >> 24));
    }
    return bytes;
}

void writeMoviePack(const std::filesystem::path& out,
                    const std::vector<std::pair<std::string, std::optional<std::vector<uint8_t>>>>& entries) {
    std::vector<ArchiveItem> items;
    for (const auto& [path, bytes] : entries) {
        // This tests the optional, not its contents: an empty vector is still a file, and only a
        // missing one makes a directory.
        if (bytes)
            items.push_back({path, std::string(bytes->begin(), bytes->end())});
        else
            items.push_back({path, std::nullopt});
    }
    std::vector<uint8_t> plain = archiveBytes(items);
    // With an error code, remove does not throw, and a pack that does not exist yet is no error.
    std::error_code ignored;
    std::filesystem::remove(out, ignored);
    MovieEnCrypt scrambled(std::make_shared<FileStream>(out, FileMode::Create));
    scrambled.writeExact(plain.data(), plain.size());
    scrambled.close();
}

BattleWorld::BattleWorld(const mkgame::Options& options) {
    // The options are set before the content is added, and writeDisc reads them again for the
    // undub claim.
    game.options = options;
    mkgame::addBattleContent(game);
    writeDisc(game, inputImage());
    writeDisc(game, outputImage());
    for (const auto& [path, bytes] : game.translation) {
        std::filesystem::create_directories((dir() / "translation" / path).parent_path());
        writeFile(dir() / "translation" / path, bytes);
    }
    std::vector<std::pair<std::string, std::optional<std::vector<uint8_t>>>> pack, packUndub;
    for (const auto& [name, data] : game.movies) pack.emplace_back(name, bytesOf(data));
    for (const auto& [name, data] : game.moviesUndub) packUndub.emplace_back(name, bytesOf(data));
    writeMoviePack(dir() / kMoviePack, pack);
    writeMoviePack(dir() / kMoviePackUndub, packUndub);

    FS::initialise(std::make_shared<Directory>((dir() / "translation").string()));
    FS::input = FS::setOrrathelIsos(inputImage().string(), true);
    FS::output = FS::setOrrathelIsos(outputImage().string(), false);
}

void BattleWorld::reopenOutput() {
    // The old container is closed before the same file is opened again.
    FS::closeImage(FS::output);
    FS::output = FS::setOrrathelIsos(outputImage().string(), false);
}

// work_ is destroyed only after this body has run, so both images are closed before the working
// directory object goes.
BattleWorld::~BattleWorld() {
    FS::closeImage(FS::input);
    FS::closeImage(FS::output);
    FS::input = std::make_shared<FileContainer>();
    FS::output = std::make_shared<FileContainer>();
}

}  // namespace quorvex::test
