#include "support/sample_game.h"

#include <cstdio>
#include <map>
#include <memory>
#include <tuple>

#include "util/iso.h"
#include "util/tocommon/run/work_area.h"
#include "util/vfs/directory.h"

namespace quorvex::test {

namespace {

struct CachedGame {
    TempDir dir;
    SampleGamePaths paths;
};

// A symbolic link where the host makes them for us (not Windows), else a
// copy: the same bytes for the run to read.
void linkOrCopy(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::error_code error;
    std::filesystem::create_symlink(target, link, error);
    if (error) std::filesystem::copy_file(target, link);
}

}  // namespace

const SampleGamePaths& sampleGame(const mkgame::Options& options) {
    // Destroyed at exit, removing the folders.
    static std::map<std::tuple<uint32_t, int, bool, bool, std::string, bool>, std::unique_ptr<CachedGame>> cache;
    auto key = std::make_tuple(options.seed, static_cast<int>(options.scale), options.undub, options.japanese,
                               options.finalBattlePrefix, options.tightSkits);
    auto& slot = cache[key];
    if (!slot) {
        auto made = std::make_unique<CachedGame>();
        SampleGamePaths& p = made->paths;
        p.folder = made->dir.path();
        p.image = p.folder / "english.iso";
        p.translation = p.folder / "translation";
        p.moviePack = p.folder / "quorvex-movies.pak";
        p.moviePackUndub = p.folder / "quorvex-movies-undub.pak";
        p.digests = p.folder / "digests.txt";
        p.game = mkgame::makeSampleGame(options);
        mkgame::writeSampleGame(p.game, p.folder);
        slot = std::move(made);
    }
    return slot->paths;
}

SampleRun::SampleRun(const mkgame::Options& options) : game(sampleGame(options)), work_(true) {
    linkOrCopy(game.moviePack, work_ / kMoviePack);
    linkOrCopy(game.moviePackUndub, work_ / kMoviePackUndub);
    std::filesystem::copy_file(game.image, outputImage());
    FS::initialise(std::make_shared<Directory>(game.translation.string()));
    FS::openInput(game.image.string());
    // Same size as the input: opened as it is, not duplicated again.
    FS::openOutput(game.image.string(), outputImage().string());
}

void SampleRun::reopenOutput() { FS::openOutput(game.image.string(), outputImage().string()); }

SampleRun::~SampleRun() {
    try {
        FS::closeImage(FS::input);
        FS::closeImage(FS::output);
    } catch (const std::exception&) {
        // Closing is best effort; the folder goes away next.
    }
    FS::input = std::make_shared<FileContainer>();
    FS::output = std::make_shared<FileContainer>();
    // The translation's nodes keep the files they read open, which would
    // keep the sample's folder from going on Windows.
    FS::patch = std::make_shared<FileContainer>();
    // The action log is the run folder's: the next run opens its own.
    if (FS::actionLogFile) std::fclose(FS::actionLogFile);
    FS::actionLogFile = nullptr;
}

std::vector<uint8_t> inputFile(const std::string& path) { return FS::input->get(path)->readAll(); }

std::vector<uint8_t> outputFile(const std::string& path) { return FS::output->get(path)->readAll(); }

uint32_t outputRecordedSize(const std::string& path) {
    return dynamic_cast<IsoEntry&>(*FS::output->get(path)).record.size();
}

}  // namespace quorvex::test
