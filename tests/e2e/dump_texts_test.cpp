// The dump's text forms on texts that the readers would change: blanks at
// the ends of a stripped line, a backslash before "n", "<", bytes written
// as tags, control codes, and the dictionary texts that can't be keys. A
// sample game whose first map and first skit hold such texts is dumped and
// translated with its own dump: every text comes back as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "jobs/exe.h"
#include "jobs/script.h"
#include "jobs/skits.h"
#include "mkgame/fps_writer.h"
#include "mkgame/sb7_writer.h"
#include "support/exe_readback.h"
#include "support/run.h"
#include "support/sample_game.h"
#include "support/script_readback.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/tocommon/run/work_area.h"
#include "util/tocomp.h"
#include "util/vfs/directory.h"
#include "util/vfs/stream.h"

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

// Texts of the executable that the dump must leave where they are, because
// the pointer pass could not rewrite every reference to them, beside one it
// lists: all of them read the same after the executable job has run with
// the dump.
TEST(DumpTexts, ExecutableTextsWithReferencesThePassCantRewriteStayInPlace) {
    mkgame::SampleGame game = mkgame::makeSampleGame({});
    if (!game.find("SLUS_213.86")) GTEST_SKIP() << "the sample game has no executable";
    Bytes& exe = game.file("SLUS_213.86").data.bytes;
    auto word = [&](uint32_t address, uint32_t value) { storeU32(exe.data() + (address - test::kExeLoadBase), value); };
    auto text = [&](uint32_t address, const std::string& bytes) {
        std::copy(bytes.begin(), bytes.end(), exe.begin() + (address - test::kExeLoadBase));
        exe[address - test::kExeLoadBase + bytes.size()] = 0;
    };
    // In free room of the sample's text, pointer and code areas.
    const uint32_t shared = 0x549000, tail = 0x549040, coded = 0x549080, movable = 0x5490C0;
    text(shared, "Two loads share one upper half");
    word(0x200400, test::mipsLui(4, (shared + 0x8000) >> 16));
    word(0x200404, test::mipsImmediate(test::kOpAddiu, 4, 5, shared & 0xFFFF));
    word(0x200408, test::mipsImmediate(test::kOpAddiu, 4, 6, (shared + 4) & 0xFFFF));
    text(tail, "Whole text with a shared tail");
    word(0x546100, tail);
    word(0x546104, tail + 6);
    text(coded, std::string("\x05\x01\0\0\0With a parameter", 21));
    word(0x546108, coded);
    text(movable, "Movable");
    word(0x54610C, movable);

    test::TempDir work(true);
    mkgame::writeSampleGame(game, work.path());
    const fs::path image = work / "english.iso";
    const fs::path dump = work / "dump";
    test::RunResult result = test::run({test::toolPath(), "dump", image.string(), dump.string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The executable is no longer the released one: the dump says so and
    // goes on.
    EXPECT_NE(result.out.find("dump.warning: these files are not the known English release"), std::string::npos);
    for (uint32_t kept : {shared, tail}) {
        EXPECT_NE(result.out.find(strprintf("main: the text at 0x%08X has a reference that can't be rewritten", kept)),
                  std::string::npos)
            << strprintf("0x%08X", kept);
    }
    EXPECT_NE(result.out.find(strprintf("main: the text at 0x%08X holds a parameterised control code", coded)),
              std::string::npos);
    const std::string pointers = test::readText(dump / "exe/pointers/main.txt");
    for (uint32_t kept : {shared, tail, coded}) EXPECT_EQ(pointers.find(strprintf("%08X-", kept)), std::string::npos);
    EXPECT_NE(pointers.find(strprintf("%08X-8:0054610C\n", movable)), std::string::npos) << pointers;
    EXPECT_NE(test::readText(dump / "exe/ttexts/main/texts.txt").find(strprintf("%08X:'Movable'\n", movable)),
              std::string::npos);

    FS::initialise(std::make_shared<Directory>(dump.string()));
    FS::openInput(image.string());
    testing::internal::CaptureStdout();
    FS::openOutput(image.string(), (work / "out.iso").string());
    patchExecutable(false);
    std::string log = testing::internal::GetCapturedStdout();
    const test::ProgramView before{FS::input->get("SLUS_213.86")->readAll(), test::kExeLoadBase};
    const test::ProgramView after{FS::output->get("SLUS_213.86")->readAll(), test::kExeLoadBase};
    for (uint32_t at : {0x200400u, 0x200404u, 0x200408u, 0x546100u, 0x546104u, 0x546108u})
        EXPECT_EQ(after.word(at), before.word(at)) << strprintf("0x%08X", at);
    EXPECT_EQ(after.text(shared), before.text(shared));
    EXPECT_EQ(after.text(tail), before.text(tail));
    EXPECT_EQ(after.text(coded), before.text(coded));
    EXPECT_EQ(after.text(after.word(0x54610C)), "Movable");
    FS::closeImage(FS::input);
    FS::closeImage(FS::output);
    FS::input = std::make_shared<FileContainer>();
    FS::output = std::make_shared<FileContainer>();
}

}  // namespace
}  // namespace quorvex
