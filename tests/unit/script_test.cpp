#include "jobs/script.h"

#include <gtest/gtest.h>

#include "support/error_of.h"
#include "support/temp_dir.h"
#include "util/tocommon/run/work_area.h"
#include "util/vfs/directory.h"
#include "util/vfs/memory_stream.h"

namespace quorvex {
namespace {

MemoryStream streamOf(const std::string& text) { return MemoryStream(std::vector<uint8_t>(text.begin(), text.end())); }

TEST(MapLineFile, TrimsBlanksKeepsEmptyLinesAndTurnsBackslashNIntoBreaks) {
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"LF", "uno\ndos\n", {"uno", "dos"}},
        {"CR LF and CR", "uno\r\ndos\rtres", {"uno", "dos", "tres"}},
        {"blanks at both ends", " \t uno \v\f\ndos  ", {"uno", "dos"}},
        {"empty lines count", "uno\n\n  \ncuatro\n", {"uno", "", "", "cuatro"}},
        {"line breaks", "a\\nb\\n\\nc\n<PAGE>\\n", {"a\nb\n\nc", "<PAGE>\n"}},
        {"a lone backslash stays", "a\\b\\", {"a\\b\\"}},
        {"no comments", "#### not a comment", {"#### not a comment"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryStream stream = streamOf(c.file);
        EXPECT_EQ(readMapLines(stream), c.lines);
    }
}

TEST(SystemFile, ReadsIdsAndTexts) {
    MemoryStream stream = streamOf(
        "#### menu\r\n"
        "\r\n"
        "  A1:Yes  \r\n"
        "B2:Time: 10:00\n"
        "C3:Two\\nlines\n"
        "A1:Yes again\n"
        "D4:\n"
        "####x:not a comment\n");
    std::map<std::string, std::string> expected = {
        {"A1", "Yes again"}, {"B2", "Time: 10:00"}, {"C3", "Two\nlines"}, {"D4", ""}, {"####x", "not a comment"}};
    EXPECT_EQ(readSystemFile(stream), expected);

    MemoryStream bad = streamOf("A1:Yes\nno colon here\n");
    EXPECT_EQ(test::errorOf([&] { readSystemFile(bad); }), "Dictionary line without ':': 'no colon here'");
}

TEST(SystemTexts, PairsTheTwoFilesByIdAndIsRebuiltWhileEmpty) {
    test::TempDir dir;
    auto write = [&](const std::string& in, const std::string& out) {
        test::writeFile(dir / "system.in", in);
        test::writeFile(dir / "system.out", out);
    };
    FS::patch = std::make_shared<Directory>(dir.path().string());
    forgetSystemTexts();

    // A bad line: the error reaches the caller and nothing is kept.
    write("A:Yes\nbroken\n", "A:Si\n");
    EXPECT_EQ(test::errorOf([] { systemTexts(); }), "Dictionary line without ':': 'broken'");
    write("A:Yes\nB:No\nC:Inn\n", "B:No (es)\nA:Si\nZ:Only in the translation\n");
    EXPECT_EQ(systemTexts(), (SystemTextMap{{"Yes", "Si"}, {"No", "No (es)"}}));

    // Kept once built, whatever the files say now.
    write("A:Other\n", "A:Otro\n");
    EXPECT_EQ(systemTexts().at("Yes"), "Si");
    forgetSystemTexts();
    EXPECT_EQ(systemTexts(), (SystemTextMap{{"Other", "Otro"}}));
    forgetSystemTexts();
    FS::patch.reset();
}

// The rule: exactly these seven names of the map container, compared as
// the container records them (upper case, no version suffix). Near misses
// of each kind are translated like any other map.
TEST(MapFiles, TheSevenExcludedFiles) {
    const std::pair<std::string, bool> cases[] = {
        {"CHP_T00E.PKB", true},
        {"COK_D02.PKB", true},
        {"GRA_D00.PKB", true},
        {"ICE_D04E.PKB", true},
        {"MAP.PKF", true},
        {"SHI_D00E.PKB", true},
        {"TESTMAP.PKB", true},
        {"GRA_D01.PKB", false},                // the next map of the same area
        {"SHI_D00.PKB", false},                // without the E
        {"MAP.PKB", false},                    // the index is .PKF
        {"gra_d00.pkb", false},                // case counts
        {"COK_D02", false},                    // the extension counts
        {"COK_D02.PKB;1", false},              // as recorded, no version suffix
        {"map/TESTMAP.PKB", false},            // a name, not a path
        {" ICE_D04E.PKB", false},              // no blanks removed
        {std::string("MAP.PKF\0", 8), false},  // the whole name, not up to a NUL
        {"", false},
    };
    for (const auto& [name, excluded] : cases) EXPECT_EQ(isExcludedMapFile(name), excluded) << "'" << name << "'";
}

}  // namespace
}  // namespace quorvex
