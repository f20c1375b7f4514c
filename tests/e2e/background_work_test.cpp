// The skit and map-script jobs with their compression on a pool of workers
// against the same jobs with a single worker, on the sample game: the
// image, the work area, the console and the progress steps must come out
// byte for byte the same, also when a skit stops the job half way.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "jobs/script.h"
#include "jobs/skits.h"
#include "support/error_of.h"
#include "support/game_image.h"
#include "support/sample_game.h"
#include "support/script_readback.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/tocommon/run/progress.h"
#include "util/tocommon/run/work_area.h"
#include "util/tocommon/run/workers.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

using Translation = std::map<std::string, std::vector<uint8_t>>;

// Everything a run leaves behind that a player or a later run could see.
struct Outcome {
    std::string error;
    std::string image;     // digest of the output image
    std::string workArea;  // every file of "temp" and "sb7.dump", with its digest
    std::string console;   // standard output, with a clock that ticks per reading
    std::string progress;  // every progress step the listener saw
};

std::string filesWithDigests(const fs::path& folder) {
    std::vector<std::string> lines;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            lines.push_back(fs::relative(entry.path(), folder).generic_string() + " " + test::md5sumOf(entry.path()));
    std::sort(lines.begin(), lines.end());
    std::string listing;
    for (const std::string& line : lines) listing += line + "\n";
    return listing;
}

Outcome runJobs(size_t threads, const Translation& changes) {
    BackgroundWork::setDefaultThreads(threads);
    forgetSystemTexts();
    Outcome outcome;
    {
        test::SampleRun run;
        if (!changes.empty()) test::useTranslationWith(run, changes);
        long double ticks = 0;
        setRunClock([&ticks] { return ticks += 0.25L; });
        Progress::listener = [&outcome](std::vector<ProgressEntry> stages, int) {
            for (const ProgressEntry& stage : stages)
                outcome.progress +=
                    strprintf("%s %lld/%lld;", stage.label.c_str(), static_cast<long long>(stage.position),
                              static_cast<long long>(stage.total));
            outcome.progress += "\n";
        };
        testing::internal::CaptureStdout();
        outcome.error = test::errorOf([] {
            translateSkits();
            translateMapScripts();
        });
        outcome.console = testing::internal::GetCapturedStdout();
        Progress::listener = nullptr;
        setRunClock({});
        FS::closeImage(FS::output);
        outcome.image = test::md5sumOf(run.outputImage());
        outcome.workArea = filesWithDigests(run.dir() / "temp");
        if (fs::exists(run.dir() / "sb7.dump"))
            outcome.workArea += "sb7.dump " + test::md5sumOf(run.dir() / "sb7.dump");
        run.reopenOutput();
    }
    forgetSystemTexts();
    BackgroundWork::setDefaultThreads(0);
    return outcome;
}

// A skit line that packs badly (letters in no order), so that its skit
// outgrows its file.
std::vector<uint8_t> unpackableLine() {
    std::string line = "Una linea mucho mas larga que el original, ";
    uint32_t state = 777;
    for (int i = 0; i < 6000; ++i) {
        state = state * 1103515245u + 12345u;
        line += static_cast<char>('a' + (state >> 16) % 26);
    }
    return {line.begin(), line.end()};
}

TEST(BackgroundWork, APoolOfWorkersLeavesExactlyWhatASingleWorkerLeaves) {
    struct Case {
        const char* what;
        Translation changes;
        bool completes;
    };
    const Case cases[] = {
        {"whole jobs", {}, true},
        // Skits after it are already being read and compressed when it fails.
        {"a skit outgrows its file", {{"skits2/CHT_009.SKT.txt", unpackableLine()}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome single = runJobs(1, c.changes);
        const Outcome pool = runJobs(8, c.changes);
        EXPECT_EQ(single.error == "(no error)", c.completes) << single.error;
        EXPECT_EQ(pool.error, single.error);
        EXPECT_EQ(pool.image, single.image);
        EXPECT_EQ(pool.workArea, single.workArea);
        EXPECT_EQ(pool.console, single.console);
        EXPECT_EQ(pool.progress, single.progress);
        // The work area holds what the run reached, and the run did write it.
        EXPECT_NE(single.workArea.find("se/CHT_008.SKT"), std::string::npos);
        EXPECT_EQ(single.workArea.find("map/") != std::string::npos, c.completes);
    }
}

}  // namespace
}  // namespace quorvex
