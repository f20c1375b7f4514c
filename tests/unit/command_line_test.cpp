#include "app/command_line.h"

#include <gtest/gtest.h>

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
    const Case cases[] = {
        {"absolute lines", "/isos/english.iso\n/isos/spanish.iso\n", "/isos/english.iso", "/isos/spanish.iso"},
        {"bare file names", "english.iso\nout/spanish.iso", dir + "/english.iso", dir + "/out/spanish.iso"},
        {"lines ending in CR LF", "/a/en.iso\r\nes.iso\r\n", "/a/en.iso", dir + "/es.iso"},
        // The exhausted file gives an empty line, which is relative too.
        {"one line", "/isos/english.iso\n", "/isos/english.iso", dir + "/"},
        {"empty file", "", dir + "/", dir + "/"},
        {"no file", nullptr, "", dir + "/quorvex.iso"},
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
        bool cancelling;
        int columns;
        std::string line;
    };
    const Case cases[] = {
        // 1/10 done and half of the duplication: 15 %; 60 s for 15 % leaves 340 s.
        {{stage("Parcheando juego", 1, 10), stage("Duplicando iso", 50, 100)},
         60,
         false,
         0,
         "[1/10] Duplicando iso (50/100)  15%  0:01:00  quedan ~0:05:40"},
        // Three levels count; a fourth does not. A nameless stage is skipped.
        {{stage("Parcheando juego", 2, 10), stage("Skits", 1, 4), stage("Skit", 1, 2), stage("Bloque", 5, 9),
          stage("", 0, 1)},
         3725,
         false,
         0,
         "[2/10] Bloque (5/9)  23%  1:02:05  quedan ~3:19:19"},
        // Nothing done yet: no estimate.
        {{stage("Parcheando juego", 0, 10)}, 2, false, 0, "Parcheando juego (0/10)  0%  0:00:02"},
        {{stage("Parcheando juego", 10, 10)}, 7, false, 0, "Parcheando juego (10/10)  100%  0:00:07"},
        // A stage with no total yet.
        {{stage("Parcheando juego", 3, 10), stage("Mapas", 0, 0)},
         30,
         true,
         0,
         "[3/10] Mapas  30%  0:00:30  quedan ~0:01:10  cancelando..."},
        // Cut to the terminal's width, counting characters, not bytes.
        {{stage("Parcheando juego", 1, 10), stage("Traducción", 1, 2)}, 0, false, 16, "[1/10] Traducci"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TerminalProgress::describe(c.stages, c.elapsed, c.cancelling, c.columns), c.line);
}

TEST(TerminalProgress, ClockText) {
    EXPECT_EQ(clockText(0), "0:00:00");
    EXPECT_EQ(clockText(59.9), "0:00:59");
    EXPECT_EQ(clockText(3725), "1:02:05");
    EXPECT_EQ(clockText(61 * 3600.0), "61:00:00");
}

}  // namespace
}  // namespace quorvex
