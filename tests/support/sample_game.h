// The sample game for tests: generated once per test process and options
// into a temporary folder (removed when the process ends), and the set-up
// a job test needs to run a job on it and read the result back.
//
//   test::SampleRun run;                 // FS.patch, FS.input, FS.output ready
//   patchBattleData();
//   auto bytes = FS::output->get("btl/BTL_USU.BIN")->readAll();
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mkgame/sample_game.h"
#include "support/temp_dir.h"

namespace quorvex::test {

struct SampleGamePaths {
    std::filesystem::path folder;          // what quorvex-mkgame writes
    std::filesystem::path image;           // english.iso
    std::filesystem::path translation;     // translation/
    std::filesystem::path moviePack;       // quorvex-movies.pak
    std::filesystem::path moviePackUndub;  // quorvex-movies-undub.pak
    std::filesystem::path digests;         // digests.txt
    mkgame::SampleGame game;               // what was written, to compare with
};

// The sample game of these options, generated on first use in this process.
// Tests must not change the files: every test of the process shares them.
const SampleGamePaths& sampleGame(const mkgame::Options& options = {});

// A run's world on the sample game, for the life of the object: a fresh
// working directory (entered; "temp" and "logs" are made there) with both
// movie packs beside the program as the movie job expects them, FS.patch a
// host directory over the sample translation, FS.input the sample image
// and FS.output a fresh copy of it in the working directory. The images are
// closed and FS.input and FS.output reset to placeholders on destruction.
class SampleRun {
public:
    explicit SampleRun(const mkgame::Options& options = {});
    ~SampleRun();
    SampleRun(const SampleRun&) = delete;
    SampleRun& operator=(const SampleRun&) = delete;

    const SampleGamePaths& game;
    const std::filesystem::path& dir() const { return work_.path(); }
    // The output image file ("output.iso" in the working directory).
    std::filesystem::path outputImage() const { return work_ / "output.iso"; }
    // Closes and opens the output image again, as a later run would.
    void reopenOutput();

private:
    TempDir work_;
};

// A file of the run's input or output image set, by container path
// ("btl/BTL_USU.BIN"), and the size the output image's directory record
// gives it (which a job sets when it writes the file).
std::vector<uint8_t> inputFile(const std::string& path);
std::vector<uint8_t> outputFile(const std::string& path);
uint32_t outputRecordedSize(const std::string& path);

}  // namespace quorvex::test
