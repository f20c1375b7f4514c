// The movie job on the sample game: the packs beside the program, read
// through their scrambling, written over the movie container's files.
#include "jobs/movie.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "mkgame/file_data.h"
#include "support/capture.h"
#include "support/error_of.h"
#include "support/pfs_archive.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/iso.h"
#include "util/pfs.h"
#include "util/tocommon/run/progress.h"
#include "util/tocommon/run/work_area.h"
#include "util/vfs/file_stream.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using namespace test;
using Bytes = std::vector<uint8_t>;

// A movie pack made for one test: `entries` (path -> bytes, or no bytes for
// a directory) in that order. It replaces the pack beside the program (a
// link to the shared sample pack, which stays as it is).
void writeCraftedPack(const fs::path& out, const std::vector<std::pair<std::string, std::optional<Bytes>>>& entries) {
    std::vector<ArchiveItem> items;
    for (const auto& [path, bytes] : entries) {
        if (bytes)
            items.push_back({path, std::string(bytes->begin(), bytes->end())});
        else
            items.push_back({path, std::nullopt});
    }
    writeMoviePack(out, items);
}

class MovieJob : public ::testing::Test {
protected:
    void SetUp() override { startRun(); }

    // The bytes of the output image over the sectors the input's movie used.
    Bytes oldSectorsOf(const std::string& name) {
        auto& entry = dynamic_cast<IsoEntry&>(*FS::input->get("mov/" + name));
        StreamPtr all = dynamic_cast<IsoEntry&>(*FS::output->get("mov/" + name)).iso->image;
        Bytes bytes(entry.record.size());
        all->setPosition(entry.record.offset());
        all->readExact(bytes.data(), bytes.size());
        return bytes;
    }

    // Checks every movie of `pack` against the output image.
    void expectMovies(const std::map<std::string, mkgame::FileData>& pack) {
        for (const auto& [name, data] : pack) {
            SCOPED_TRACE(name);
            const Bytes spanish = mkgame::materialise(data);
            const Bytes english = inputFile("mov/" + name);
            EXPECT_EQ(outputFile("mov/" + name), spanish);
            EXPECT_EQ(outputRecordedSize("mov/" + name), spanish.size());
            if (spanish.size() < english.size()) {
                // A shorter movie leaves the rest of the old sectors alone.
                Bytes old = oldSectorsOf(name);
                EXPECT_TRUE(std::equal(old.begin() + static_cast<std::ptrdiff_t>(spanish.size()), old.end(),
                                       english.begin() + static_cast<std::ptrdiff_t>(spanish.size())));
            }
        }
    }
};

TEST_F(MovieJob, WritesEveryMovieOfThePack) {
    lastMovieReport().pack = "an earlier run's";
    SampleRun run;
    std::vector<std::string> names;
    Progress::listener = [&names](std::vector<ProgressEntry> stages, int) {
        if (!stages.empty() && stages.back().label == "Traduciendo vídeos" && stages.back().updates > names.size())
            names.push_back(std::to_string(stages.back().position) + "/" + std::to_string(stages.back().total));
    };
    translateMovies();
    Progress::listener = nullptr;
    expectMovies(run.game.game.movies);
    EXPECT_TRUE(lastMovieReport().pack.empty());  // nothing left out
    EXPECT_EQ(untranslatedMoviesNote(lastMovieReport()), "");
    EXPECT_EQ(names.size(), run.game.game.movies.size());
    bool shorter = false, longer = false;
    for (const auto& [name, data] : run.game.game.movies) {
        shorter |= data.size() < inputFile("mov/" + name).size();
        longer |= data.size() > inputFile("mov/" + name).size();
    }
    EXPECT_TRUE(shorter && longer);
}

TEST_F(MovieJob, UndubImageTakesTheUndubPack) {
    mkgame::Options options;
    options.undub = true;
    SampleRun run(options);
    ASSERT_TRUE(isUndub());
    translateMovies();
    expectMovies(run.game.game.moviesUndub);
}

TEST_F(MovieJob, MissingOrDamagedPackIsSkipped) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> damage;
        const char* error;
    };
    const Case cases[] = {
        {"missing", [](const fs::path& pack) { fs::remove(pack); }, "error-movie: "},
        {"not a pack",
         [](const fs::path& pack) {
             fs::remove(pack);
             writeFile(pack, std::string("no es un paquete de videos"));
         },
         "error-movie: Invalid PFS stream\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SampleRun run;
        c.damage(run.dir() / kMoviePack);
        const std::string out = stdoutOf([] { translateMovies(); });
        EXPECT_NE(out.find(c.error), std::string::npos) << out;
        EXPECT_NE(out.find("\nskipping\n"), std::string::npos) << out;
        for (const auto& [name, data] : run.game.game.movies)
            EXPECT_EQ(outputFile("mov/" + name), inputFile("mov/" + name));
        // The run's end names every movie left in English, and the pack.
        const MovieReport& report = lastMovieReport();
        EXPECT_EQ(report.pack, kMoviePack);
        std::vector<std::string> english;
        for (const auto& [name, data] : run.game.game.movies) english.push_back(name);
        EXPECT_EQ(report.movies, english);
        EXPECT_NE(untranslatedMoviesNote(report).find("Vídeos sin traducir (siguen en inglés): " + english.front()),
                  std::string::npos)
            << untranslatedMoviesNote(report);
    }
}

// A directory of the pack counts in the progress total; neither it nor what
// lies below it is written.
TEST_F(MovieJob, DirectoriesOfThePackAreNotWritten) {
    SampleRun run;
    const Bytes op(5000, 0x5A);
    writeCraftedPack(run.dir() / kMoviePack,
                     {{"EXTRA", std::nullopt}, {"EXTRA/MV_ED.PSS", Bytes(3000, 0x11)}, {"MV_OP.PSS", op}});
    std::vector<int64_t> totals;
    Progress::listener = [&totals](std::vector<ProgressEntry> stages, int) {
        if (!stages.empty() && stages.back().label == "Traduciendo vídeos" && stages.back().updates > totals.size())
            totals.push_back(stages.back().total);
    };
    translateMovies();
    Progress::listener = nullptr;
    EXPECT_EQ(totals, (std::vector<int64_t>{3, 3}));
    EXPECT_EQ(outputFile("mov/MV_OP.PSS"), op);
    EXPECT_EQ(outputFile("mov/MV_ED.PSS"), inputFile("mov/MV_ED.PSS"));
}

// A movie larger than the room up to the next file of the container is
// refused with the disc image's error before any of it is written.
TEST_F(MovieJob, MovieLargerThanItsRoomIsRefused) {
    SampleRun run;
    auto& entry = dynamic_cast<IsoEntry&>(*FS::output->get("mov/MV_ED.PSS"));
    const uint64_t room = entry.iso->room(entry);
    writeCraftedPack(run.dir() / kMoviePack, {{"MV_ED.PSS", Bytes(room + 1, 0x22)}});
    const Bytes before = oldSectorsOf("MV_ED.PSS");
    EXPECT_EQ(errorOf([] { translateMovies(); }),
              strprintf("'MV_ED.PSS': Can't write (%llu -> %llu) without removing limits (1)",
                        static_cast<unsigned long long>(room + 1), static_cast<unsigned long long>(room)));
    EXPECT_EQ(oldSectorsOf("MV_ED.PSS"), before);
    EXPECT_EQ(outputRecordedSize("mov/MV_ED.PSS"), inputFile("mov/MV_ED.PSS").size());
}

TEST_F(MovieJob, MovieTheContainerLacksFailsTheJob) {
    SampleRun run;
    writeCraftedPack(run.dir() / kMoviePack, {{"MV_NONE.PSS", Bytes(10, 1)}});
    EXPECT_NE(errorOf([] { translateMovies(); }), "(no error)");
}

}  // namespace
}  // namespace quorvex
