// The toolbox's extraction and text commands, and its help.
#include <gtest/gtest.h>

#include <filesystem>

#include "mkgame/fps_writer.h"
#include "mkgame/sb7_writer.h"
#include "support/run.h"
#include "support/temp_dir.h"
#include "util/sb7.h"
#include "util/tocommon/formats/text.h"
#include "util/vfs/memory_stream.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Directory iteration has no set order, so the names are sorted before a test compares them with a
// literal list. Subfolders are listed too, and a missing folder makes the iterator throw, which
// fails the calling test.
std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The middle member has empty contents. It must still become an empty file "1", so that the third
// member lands in "2" and the file names stay equal to the positions in the archive. The output
// folder does not exist beforehand, so the tool has to create it.
TEST(ToolExtract, Fps2MembersUnderTheirIndex) {
    test::TempDir dir;
    test::writeFile(dir / "map.fps2",
                    mkgame::makeFps2({{"sb7", "script bytes"}, {"", "", 0, true}, {"sb7", "second script"}}));
    test::runOk({test::toolPath(), "fps2", "x", (dir / "map.fps2").string(), (dir / "out").string()});
    // The order is that of text, not of numbers: with eleven members, "10" would come before "2"
    // in this list.
    EXPECT_EQ(filesIn(dir / "out"), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(test::readText(dir / "out" / "0"), "script bytes");
    EXPECT_EQ(test::readText(dir / "out" / "1"), "");
    EXPECT_EQ(test::readText(dir / "out" / "2"), "second script");
}

// Covers an ordinary name, a member without contents and a name of 32 characters, which must come
// out whole. An exact listing of the folder shows that nothing is added or lost beside them.
TEST(ToolExtract, Fps3MembersUnderTheirName) {
    test::TempDir dir;
    mkgame::Fps3File file;
    file.members = {mkgame::fps3Member("CHTSC.SB7", "the script"), mkgame::fps3Member("FACE.TM2", ""),
                    mkgame::fps3Member("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "full-length name")};
    test::writeFile(dir / "skit.fps3", mkgame::makeFps3(file));
    // Into an existing folder whose other files stay.
    fs::create_directory(dir / "out");
    test::writeFile(dir / "out" / "KEEP", std::string("kept"));
    test::runOk({test::toolPath(), "fps3", "x", (dir / "skit.fps3").string(), (dir / "out").string()});
    EXPECT_EQ(filesIn(dir / "out"),
              (std::vector<std::string>{"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "CHTSC.SB7", "FACE.TM2", "KEEP"}));
    EXPECT_EQ(test::readText(dir / "out" / "CHTSC.SB7"), "the script");
    EXPECT_EQ(test::readText(dir / "out" / "FACE.TM2"), "");
    EXPECT_EQ(test::readText(dir / "out" / "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"), "full-length name");
    EXPECT_EQ(test::readText(dir / "out" / "KEEP"), "kept");
}

// Member names come from the file; none may lead outside the folder or
// make one member overwrite another, and a refused archive writes nothing.
TEST(ToolExtract, Fps3NamesThatAreNoFileNamesAreRefused) {
    struct Case {
        std::vector<std::string> names;
        std::string error;
    };
    // In the first case a good name comes before the bad one, so a tool that wrote members as it
    // read them would leave "A" behind and fail the folder check. In the last case the two equal
    // names are not neighbours, so comparing each name with the one before it would not find them.
    const std::vector<Case> cases = {
        {{"A", "../escape"}, "Member name can't be a file name: '../escape'\n"},
        {{"sub/file"}, "Member name can't be a file name: 'sub/file'\n"},
        {{"back\\slash"}, "Member name can't be a file name: 'back\\slash'\n"},
        {{".."}, "Member name can't be a file name: '..'\n"},
        {{""}, "Member name can't be a file name: ''\n"},
        {{"SAME", "OTHER", "SAME"}, "Two members share the name 'SAME'\n"},
    };
    for (const Case& c : cases) {
        // A fresh folder for each case, so that an output folder left by one case can't fail the
        // next.
        test::TempDir dir;
        mkgame::Fps3File file;
        for (const std::string& name : c.names) file.members.push_back(mkgame::fps3Member(name, "data"));
        test::writeFile(dir / "skit.fps3", mkgame::makeFps3(file));
        auto result = test::run({test::toolPath(), "fps3", "x", (dir / "skit.fps3").string(), (dir / "out").string()});
        EXPECT_EQ(result.exitCode, 1) << c.error;
        EXPECT_EQ(result.err, c.error);
        EXPECT_FALSE(fs::exists(dir / "out")) << c.error;
        // "../escape" taken from inside the output folder would end up here, next to it.
        EXPECT_FALSE(fs::exists(dir / "escape")) << c.error;
    }
}

TEST(ToolExtract, ErrorsAndUsage) {
    test::TempDir dir;
    // The explicit length keeps the four zero bytes; without it the string would end at the first
    // zero and the file would be 4 bytes long instead of 8.
    test::writeFile(dir / "wrong", std::string("FPS2\0\0\0\0", 8));
    auto bad = test::run({test::toolPath(), "fps3", "x", (dir / "wrong").string(), (dir / "out").string()});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.err, "This file isn't a FPS3 one magic: 'FPS2'\n");
    EXPECT_FALSE(fs::exists(dir / "out"));
    // Each call has too few or too many arguments. These give exit code 2, while a file that can't
    // be extracted gives 1.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"fps2", "x", "FILE"}, {"fps3", "x"}, {"sb7", "texts"}, {"sb7", "texts", "A", "B"}}) {
        std::vector<std::string> argv{test::toolPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        auto usage = test::run(argv);
        EXPECT_EQ(usage.exitCode, 2) << args[0];
        EXPECT_EQ(usage.out, "");
        // The fps2 line is looked for after the fps3 and sb7 mistakes as well, so a wrong call
        // must print more than the usage of its own command.
        EXPECT_NE(usage.err.find("quorvex-tool fps2 x FILE DIR"), std::string::npos);
    }
}

// Each table string in the line-file form; decoding every printed line as
// a map's line file is read (white space stripped at both ends, backslash-n
// a line break) and encoding it with the string's parameters gives back the
// string's bytes.
TEST(ToolTexts, Sb7TableStringsInLineForm) {
    struct Case {
        std::string bytes;
        std::string line;
    };
    // Characters that would not survive the reading get a hex tag: outer spaces would be stripped,
    // "<" would open a tag, and a backslash before "n" would read as a line break, so "C:\new" is
    // written "C:<5C>new". A backslash at the end has no "n" after it and stays. The break printed
    // after <PAGE> is not in the bytes, so encoding must drop it. A "*" in a tag marks parameter
    // bytes that the line doesn't show.
    const std::vector<Case> cases = {
        {"Hello", "Hello"},
        {"Two\nlines", "Two\\nlines"},
        {"End of page\x0CNext", "End of page<PAGE>\\nNext"},
        {"a < b", "a <3C> b"},
        {"  padded ", "<20><20>padded<20>"},
        {"C:\\new", "C:<5C>new"},
        {"back\\", "back\\"},
        {std::string("\x08\x28\0\0\0Hi", 7), "<SPEECH*>Hi"},
        {std::string("\x05\x01\x02\x03\x04", 5), "<05*>"},
        {"Press \x0B\x1D", "Press <BUTTON:1D>"},
        {"\x82\xA0\xFF", "<82A0><FF>"},
        {"", ""},
    };
    mkgame::Sb7Writer writer;
    std::vector<uint32_t> offsets;
    for (const Case& c : cases) offsets.push_back(writer.addString(c.bytes));
    // The strings are split over two tables, four and eight, and the tool must print them as one
    // run in table order.
    writer.addTable({offsets.begin(), offsets.begin() + 4});
    writer.addTable({offsets.begin() + 4, offsets.end()});
    writer.beginFunction();
    // Code pushes this string, but no table holds it. The expected output has no line for it, so
    // the tool must leave it out.
    writer.pushString(writer.addString("not a table string"));
    writer.ret();
    Bytes file = writer.build();
    test::TempDir dir;
    test::writeFile(dir / "script.sb7", file);

    std::string out = test::runOk({test::toolPath(), "sb7", "texts", (dir / "script.sb7").string()});
    std::string expected;
    for (const Case& c : cases) expected += c.line + "\n";
    EXPECT_EQ(out, expected);

    // The same bytes are parsed here to get each string's parameters, which a line such as "<05*>"
    // lacks.
    SB7 script(std::make_shared<MemoryStream>(file));
    // Must stop the test on a mismatch, since the loop below indexes tableStrings by case number.
    ASSERT_EQ(script.tableStrings.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string line = cases[i].line;
        size_t first = line.find_first_not_of(" \t");
        // The empty line has no first character to keep; without this case substr would be called
        // with npos and throw.
        line = first == std::string::npos ? "" : line.substr(first, line.find_last_not_of(" \t") - first + 1);
        // Each pass turns two characters into one, so the loop ends.
        for (size_t at; (at = line.find("\\n")) != std::string::npos;) line.replace(at, 2, "\n");
        Bytes encoded = StringEncoder::encode(line, script.tableStrings[i].params);
        EXPECT_EQ(std::string(encoded.begin(), encoded.end()), cases[i].bytes) << cases[i].line;
    }
}

TEST(ToolHelp, UsageOnStandardOutput) {
    for (const char* word : {"--help", "help"}) {
        auto result = test::run({test::toolPath(), word});
        EXPECT_EQ(result.exitCode, 0) << word;
        EXPECT_EQ(result.err, "") << word;
        for (const char* line : {"quorvex-tool iso ls IMAGE", "quorvex-tool fps3 x FILE DIR",
                                 "quorvex-tool sb7 texts FILE", "quorvex-tool --help | help"})
            EXPECT_NE(result.out.find(line), std::string::npos) << word << ": " << line;
    }
    auto help = test::run({test::toolPath(), "--help"});
    // No command, an unknown one, one argument too many and an unknown subcommand: each must give
    // the very text of --help, but on standard error and with exit code 2.
    for (const std::vector<std::string>& wrong :
         {std::vector<std::string>{}, {"nosuch"}, {"help", "extra"}, {"iso", "frobnicate"}}) {
        std::vector<std::string> argv{test::toolPath()};
        argv.insert(argv.end(), wrong.begin(), wrong.end());
        auto result = test::run(argv);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, help.out);
    }
    EXPECT_NE(help.out.find("quorvex-tool --version"), std::string::npos) << help.out;
}

// The half about the generator is compiled just where the build defines its path; elsewhere the
// test covers the tool alone.
TEST(ToolVersion, BothProgramsNameTheirVersionAndTheGeneratorDescribesEachOption) {
    auto tool = test::run({test::toolPath(), "--version"});
    EXPECT_EQ(tool.exitCode, 0);
    EXPECT_EQ(tool.out, std::string("quorvex-tool ") + QUORVEX_VERSION_TEXT + "\n");
#ifdef QUORVEX_MKGAME_PATH
    auto generator = test::run({QUORVEX_MKGAME_PATH, "--version"});
    EXPECT_EQ(generator.exitCode, 0);
    EXPECT_EQ(generator.out, std::string("quorvex-mkgame ") + QUORVEX_VERSION_TEXT + "\n");
    auto help = test::run({QUORVEX_MKGAME_PATH, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("usage: quorvex-mkgame", 0), 0u) << help.out;
    // The line break and two spaces in front, with the space at the end, tie the match to an
    // option's own line in the list, so a mention of "--undub" inside another description doesn't
    // count.
    for (const char* option :
         {"--seed N ", "--scale tiny|full ", "--undub ", "--japanese ", "--help, -h ", "--version "})
        EXPECT_NE(help.out.find(std::string("\n  ") + option), std::string::npos) << option;
#endif
}

}  // namespace
}  // namespace quorvex
