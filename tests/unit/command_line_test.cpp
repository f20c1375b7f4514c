#include "app/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/patch_run.h"
#include "app/platform/console.h"
#include "app/terminal.h"
#include "support/temp_dir.h"

namespace quorvex {
namespace {

using test::TempDir;

TEST(LoadIsoPaths, ReadsTwoLinesAndPlacesRelativeOnesInTheProgramDirectory) {
    struct Case {
        const char* name;
        const char* file;  // null: no "isopath.txt"
        std::string input;
        std::string output;
    };
    const std::string dir = "/games/quorvex";
    // A relative line placed in the program's folder, in the host's form
    // (on Windows every separator "\\").
    auto inDir = [&](const std::string& name) {
        std::string path = dir + "/" + name;
        if (platform::pathSeparator() == '\\') std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    };
    const Case cases[] = {
        {"absolute lines", "/isos/english.iso\n/isos/spanish.iso\n", "/isos/english.iso", "/isos/spanish.iso"},
        {"bare file names", "english.iso\nout/spanish.iso", inDir("english.iso"), inDir("out/spanish.iso")},
        {"lines ending in CR LF", "/a/en.iso\r\nes.iso\r\n", "/a/en.iso", inDir("es.iso")},
        // The exhausted file gives an empty line, which is relative too.
        {"one line", "/isos/english.iso\n", "/isos/english.iso", inDir("")},
        {"empty file", "", inDir(""), inDir("")},
        {"no file", nullptr, "", inDir("quorvex.iso")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir here(true);
        if (c.file) test::writeFile(here / "isopath.txt", std::string(c.file));
        programDir = dir;
        ::testing::internal::CaptureStdout();
        loadIsoPaths();
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(isoPaths[0], c.input);
        EXPECT_EQ(isoPaths[1], c.output);
        std::string heading = c.file ? "Leído 'isopath.txt':\n" : "No se pudo encontrar 'isopath.txt':\n";
        EXPECT_EQ(out, heading + "  '" + c.input + "'\n  '" + c.output + "'\n");
        if (c.file) {
            EXPECT_EQ(test::readText(here / "isopath.txt"), c.file);  // only read
        }
    }
}

TEST(LoadIsoPaths, WithoutAProgramDirectoryPathsStayAsTheyAre) {
    TempDir here(true);
    test::writeFile(here / "isopath.txt", std::string("english.iso\n"));
    programDir.clear();
    ::testing::internal::CaptureStdout();
    loadIsoPaths();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(isoPaths[0], "english.iso");
    EXPECT_EQ(isoPaths[1], "");
}

// The host's path rules, one table per host: the build runs the table of
// the host it was made for (the Windows build's under Wine).
TEST(ProgramPath, DirectoryPartAbsolutePathsAndJoiningByTheHostsRule) {
    struct Split {
        const char* path;
        const char* directory;
    };
    struct Absolute {
        const char* path;
        bool absolute;
    };
    struct Join {
        const char* directory;
        const char* name;
        const char* joined;
    };
    const bool windows = platform::pathSeparator() == '\\';
    const std::vector<Split> splits =
        windows ? std::vector<Split>{
                      {"C:\\Games\\Quorvex\\quorvex.exe", "C:\\Games\\Quorvex"},
                      {"C:/Games/Quorvex/quorvex.exe", "C:/Games/Quorvex"},
                      {"sub\\quorvex.exe", "sub"},
                      {".\\quorvex.exe", "."},
                      {"C:quorvex.exe", "C:"},
                      {"quorvex.exe", ""},
                      {"\\\\server\\share\\quorvex.exe", "\\\\server\\share"},
                      {"Z:\\tmp\\espa\xc3\xb1ol \xc3\xb1\\quorvex.exe", "Z:\\tmp\\espa\xc3\xb1ol \xc3\xb1"},
                  }
                : std::vector<Split>{
                      {"/opt/quorvex/quorvex", "/opt/quorvex"},
                      {"build/dev/quorvex", "build/dev"},
                      {"./quorvex", "."},
                      {"quorvex", ""},
                      {"/quorvex", "/"},
                      {"/opt/a:b/quorvex", "/opt/a:b"},
                  };
    const std::vector<Absolute> absolutes =
        windows ? std::vector<Absolute>{
                      {"C:\\isos\\a.iso", true},
                      {"c:/isos/a.iso", true},
                      {"C:a.iso", true},
                      {"\\isos\\a.iso", true},
                      {"/isos/a.iso", true},
                      {"\\\\server\\share\\a.iso", true},
                      {"a.iso", false},
                      {"isos\\a.iso", false},
                      {"isos/a.iso", false},
                      {"a:b.iso", true},
                      {"isos\\a:b.iso", false},
                      {"", false},
                  }
                : std::vector<Absolute>{
                      {"/isos/a.iso", true},
                      {"c:a.iso", false},
                      {"isos/a.iso", false},
                      {"", false},
                  };
    const std::vector<Join> joins =
        windows ? std::vector<Join>{
                      {"", "quorvex.iso", "quorvex.iso"},
                      {"C:\\Games", "quorvex.iso", "C:\\Games\\quorvex.iso"},
                      {"Z:\\tmp", "isos/a.iso", "Z:\\tmp\\isos\\a.iso"},
                      {"C:/Games", "quorvex.iso", "C:\\Games\\quorvex.iso"},
                  }
                : std::vector<Join>{
                      {"", "quorvex.iso", "quorvex.iso"},
                      {"/opt", "quorvex.iso", "/opt/quorvex.iso"},
                      {"/opt", "isos\\a.iso", "/opt/isos\\a.iso"},
                  };
    for (const Split& c : splits) EXPECT_EQ(platform::directoryPart(c.path), c.directory) << c.path;
    for (const Absolute& c : absolutes) EXPECT_EQ(platform::isAbsolutePath(c.path), c.absolute) << c.path;
    for (const Join& c : joins)
        EXPECT_EQ(platform::joinPath(c.directory, c.name), c.joined) << c.directory << " + " << c.name;
    EXPECT_EQ(platform::hostForm("C:/isos/a.iso"), windows ? "C:\\isos\\a.iso" : "C:/isos/a.iso");
}

ProgressEntry stage(const char* label, int64_t position, int64_t total) {
    ProgressEntry entry;
    entry.label = label;
    entry.position = position;
    entry.total = total;
    return entry;
}

TEST(TerminalProgress, OneLineWithStageItemPercentElapsedAndRemaining) {
    struct Case {
        std::vector<ProgressEntry> stages;
        double elapsed;
        double left;  // negative: no estimate yet
        bool cancelling;
        int columns;
        std::string line;
    };
    const std::vector<ProgressEntry> duplicating = {stage("Parcheando juego", 1, 10), stage("Duplicando iso", 50, 100)};
    const Case cases[] = {
        // 1/10 done and half of the duplication: 15 %.
        {duplicating, 60, 340, false, 0, "[1/10] Duplicando iso (50/100)  15%  0:01:00  quedan ~0:05:40"},
        // Three levels count; a fourth does not. A nameless stage is skipped.
        {{stage("Parcheando juego", 2, 10), stage("Skits", 1, 4), stage("Skit", 1, 2), stage("Bloque", 5, 9),
          stage("", 0, 1)},
         3725,
         11959,
         false,
         0,
         "[2/10] Bloque (5/9)  23%  1:02:05  quedan ~3:19:19"},
        // No estimate yet.
        {{stage("Parcheando juego", 0, 10)}, 2, -1, false, 0, "Parcheando juego (0/10)  0%  0:00:02"},
        {{stage("Parcheando juego", 10, 10)}, 7, 0, false, 0, "Parcheando juego (10/10)  100%  0:00:07"},
        // A stage with no total yet.
        {{stage("Parcheando juego", 3, 10), stage("Mapas", 0, 0)},
         30,
         70,
         true,
         0,
         "[3/10] Mapas  30%  0:00:30  quedan ~0:01:10  cancelando..."},
        // Narrow terminals, counting characters, not bytes: the elapsed
        // time, the step and the position go first, then the name is
        // shortened; the percentage and the time left stay.
        {duplicating, 60, 340, false, 60, "[1/10] Duplicando iso (50/100)  15%  quedan ~0:05:40"},
        {duplicating, 60, 340, false, 40, "Duplicando iso  15%  quedan ~0:05:40"},
        {duplicating, 60, 340, false, 30, "Duplic…  15%  quedan ~0:05:40"},
        {{stage("Parcheando juego", 1, 10), stage("Traducción de vídeos", 1, 2)}, 0, -1, false, 16, "Traducció…  15%"},
        // Narrower than what must stay: its start.
        {duplicating, 60, 340, false, 12, "15%  quedan"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TerminalProgress::describe(c.stages, c.elapsed, c.left, c.cancelling, c.columns), c.line);
}

TEST(TerminalProgress, TimeLeftFollowsThePaceAndLeavesOutTheLeapsOfResumedWork) {
    struct Sample {
        double seconds;
        double done;
    };
    struct Case {
        const char* name;
        std::vector<Sample> samples;
        double left;  // negative: no estimate
    };
    // A steady `rate` a second (1 % unless told), from `from` (done) at
    // `start` (seconds) for `count` seconds.
    auto steady = [](double start, double from, int count, double rate = 0.01) {
        std::vector<Sample> samples;
        for (int i = 0; i <= count; ++i) samples.push_back({start + i, from + i * rate});
        return samples;
    };
    auto join = [](std::vector<Sample> a, const std::vector<Sample>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"fresh run", steady(0, 0, 10), 90},
        // Resumed: 60 % passed over in the first fifth of a second; the
        // pace is measured on the rest.
        {"resumed", join({{0, 0}, {0.2, 0.6}}, steady(0.2, 0.6, 10)), 30},
        {"just started", steady(0, 0, 4), -1},
        {"only leaps", {{0, 0}, {0.2, 0.3}, {0.4, 0.7}, {0.6, 0.9}}, -1},
        // A stall counts: half the time without progress halves the pace.
        {"stalled half the time", join(steady(0, 0, 10), {{20, 0.1}}), 90 * 2},
        {"done", join(steady(0, 0.9, 10), {{11, 1.0}}), 0},
        // 90 % in 20 s, then a stretch ten times slower (the wait for the
        // copy behind the jobs): the last half minute's pace decides.
        {"slower lately", join(steady(0, 0, 20, 0.045), steady(20, 0.9, 40, 0.00045)), (1 - 0.918) / 0.00045},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimeLeft estimate;
        for (const Sample& s : c.samples) estimate.sample(s.seconds, s.done);
        if (c.left < 0) {
            EXPECT_LT(estimate.estimate(), 0);
        } else {
            EXPECT_NEAR(estimate.estimate(), c.left, 1e-6);
        }
    }
}

TEST(TerminalProgress, ClockText) {
    EXPECT_EQ(clockText(0), "0:00:00");
    EXPECT_EQ(clockText(59.9), "0:00:59");
    EXPECT_EQ(clockText(3725), "1:02:05");
    EXPECT_EQ(clockText(61 * 3600.0), "61:00:00");
}

}  // namespace
}  // namespace quorvex
