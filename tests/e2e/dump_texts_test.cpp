// The dump's text forms on texts that the readers would change: blanks at
// the ends of a stripped line, a backslash before "n", "<", bytes written
// as tags, control codes, and the dictionary texts that can't be keys. A
// sample game whose first map and first skit hold such texts is dumped and
// translated with its own dump: every text comes back as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "jobs/script.h"
#include "jobs/skits.h"
#include "mkgame/fps_writer.h"
#include "mkgame/sb7_writer.h"
#include "support/run.h"
#include "support/sample_game.h"
#include "support/script_readback.h"
#include "support/temp_dir.h"
#include "util/tocommon/work_area.h"
#include "util/tocomp.h"
#include "util/vfs/directory.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Game bytes of table strings that the line files must write with care.
const std::vector<std::string> kTrickyTexts = {
    "  two leading blanks",
    "two trailing blanks  ",
    " ",
    "C:\\new folder",
    "ends in a backslash\\",
    "a < b and a > b",
    "\xFF\x82\xA0 bytes",
    std::string("\x08\x28\0\0\0Speech\x0CNext page", 22),
    "Line one\nLine two\n",
    "",
};

// Instruction texts: the first two can't be dictionary keys (a stripped
// line loses the blank; backslash-n reads as a line break).
const std::vector<std::string> kInstructionTexts = {"Trailing blank ", "Not a \\n break", "Time: 10:00",
                                                    "  Leading blanks"};

std::string stringOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes trickyScript() {
    mkgame::Sb7Writer w;
    std::vector<uint32_t> table;
    for (const std::string& text : kTrickyTexts) table.push_back(w.addString(text));
    w.addTable(table);
    w.beginFunction();
    for (const std::string& text : kInstructionTexts) w.pushString(w.addString(text));
    w.ret();
    return w.build();
}

TEST(DumpTexts, TextsTheReadersWouldChangeComeBackUnchanged) {
    mkgame::SampleGame game = mkgame::makeSampleGame({});
    if (!game.find("SLUS_213.86")) GTEST_SKIP() << "the sample game has no executable";
    const Bytes script = trickyScript();
    mkgame::ImageFile& map = game.file("map/ALM_T00.PKB");
    map.data.bytes = tocomp::compress(mkgame::makeFps2({{"sb7", stringOf(script)}}), 3);
    mkgame::ImageFile& skit = game.file("se/CHT_000.SKT");
    mkgame::Fps3File fps3;
    fps3.members.push_back(mkgame::fps3Member("CHTSC.SB7", stringOf(script)));
    Bytes packed = tocomp::compress(mkgame::makeFps3(fps3), 3);
    packed.resize(packed.size() * 2, 0);  // room for the repacked skit
    skit.data.bytes = packed;

    test::TempDir work(true);
    mkgame::writeSampleGame(game, work.path());
    const fs::path image = work / "english.iso";
    const fs::path dump = work / "dump";
    test::RunResult result = test::run({test::toolPath(), "dump", image.string(), dump.string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    for (const char* left : {"Trailing blank ", "Not a \\n break"})
        EXPECT_NE(result.out.find("dump.warning: an instruction text can't be a dictionary key and is left out: '" +
                                  std::string(left) + "'"),
                  std::string::npos)
            << left;

    // The lines as the dump writes them.
    const std::vector<std::string> mapLines = {
        "<20><20>two leading blanks",
        "two trailing blanks<20><20>",
        "<20>",
        "C:<5C>new folder",
        "ends in a backslash\\",
        "a <3C> b and a > b",
        "<FF><82A0> bytes",
        "<SPEECH*>Speech<PAGE>\\nNext page",
        "Line one\\nLine two\\n",
        "",
    };
    std::string expected;
    for (const std::string& line : mapLines) expected += line + "\n";
    EXPECT_EQ(test::readText(dump / "script2/ALM_T00.txt"), expected);
    // Skit lines are used as they are: blanks stay blanks.
    std::string skitLines = test::readText(dump / "skits2/CHT_000.SKT.txt");
    EXPECT_EQ(skitLines.substr(0, skitLines.find('\n', skitLines.find('\n') + 1)),
              "  two leading blanks\ntwo trailing blanks  ");

    FS::initialise(std::make_shared<Directory>(dump.string()));
    FS::openInput(image.string());
    testing::internal::CaptureStdout();
    FS::openOutput(image.string(), (work / "out.iso").string());
    forgetSystemTexts();
    translateMapScripts();
    translateSkit(0);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.find("warning(2)"), std::string::npos) << log.substr(0, 2000);
    test::ScriptTexts english = test::mapScriptTexts(*FS::input, "ALM_T00.PKB");
    test::ScriptTexts after = test::mapScriptTexts(*FS::output, "ALM_T00.PKB");
    EXPECT_EQ(after.table, english.table);
    EXPECT_EQ(after.instructions, english.instructions);
    test::ScriptTexts skitEnglish = test::skitScriptTexts(*FS::input, 0);
    test::ScriptTexts skitAfter = test::skitScriptTexts(*FS::output, 0);
    EXPECT_EQ(skitAfter.table, skitEnglish.table);
    // The dictionary maps each text it holds to itself.
    const SystemTextMap& texts = systemTexts();
    EXPECT_EQ(texts.count("Time: 10:00"), 1u);
    EXPECT_EQ(texts.count("  Leading blanks"), 1u);
    for (const auto& [key, translated] : texts) EXPECT_EQ(translated, key);
    forgetSystemTexts();
    FS::closeImage(FS::input);
    FS::closeImage(FS::output);
    FS::input = std::make_shared<FileContainer>();
    FS::output = std::make_shared<FileContainer>();
}

}  // namespace
}  // namespace quorvex
