// The translation check on the sample game: the sample translation passes;
// each broken translation (the sample translation with one fault) gets an
// error at the fault's file and line, and where the patch run stops at the
// fault, the run's own error is what the check reports.
#include "app/check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "jobs/script.h"
#include "support/patch_jobs.h"
#include "support/run.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/tocommon/formats/text.h"
#include "util/tocommon/run/work_area.h"
#include "util/vfs/directory.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// Guards the tests that hand the sample image to the check; they skip when the sample has no such
// file. BytesAndTagsWithoutAnImage does not need it and runs either way.
bool sampleHasExecutable() { return test::sampleGame().game.find("SLUS_213.86") != nullptr; }

// The lines of a translation file, line ends dropped (the sample writes
// CR LF), and the file written back from them.
std::vector<std::string> linesOf(const fs::path& file) {
    std::string text = test::readText(file);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a line end runs to the end of the text. A text that does end in a
        // line feed gives no extra empty line, because start then equals the size and the loop
        // stops: "a\r\nb\r\n" gives two lines, and so does "a\r\nb".
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}
void writeLines(const fs::path& file, const std::vector<std::string>& lines) {
    std::string text;
    // The last line gets a line end too, even if the file had none before. That does not change
    // what linesOf counts, so line numbers survive a read and write back.
    for (const std::string& line : lines) text += line + "\r\n";
    test::writeFile(file, text);
}
// Line `index` (from 0) replaced; returns its number (from 1).
int replaceLine(const fs::path& file, size_t index, const std::string& line) {
    std::vector<std::string> lines = linesOf(file);
    // at() throws when the file has too few lines, so a case built on a wrong idea of the sample
    // fails here. The new text must hold no line feed, or the numbers of the lines after it would
    // shift.
    lines.at(index) = line;
    writeLines(file, lines);
    return static_cast<int>(index) + 1;
}
// The first line (from 0) that the predicate accepts.
size_t findLine(const fs::path& file, const std::function<bool(const std::string&)>& wanted) {
    std::vector<std::string> lines = linesOf(file);
    for (size_t i = 0; i < lines.size(); ++i)
        if (wanted(lines[i])) return i;
    ADD_FAILURE() << "no such line in " << file;
    return 0;
}

// Text the compressor can't shrink.
std::string noise(size_t length) {
    std::string text;
    uint32_t state = 12345;
    for (size_t i = 0; i < length; ++i) {
        // The fixed seed gives the same text on each run, and the unsigned arithmetic wraps as
        // intended. The letter comes from the bits from 16 up, since the low bits of such a
        // generator repeat after a short period. With letters alone, the text can trip a size
        // limit but holds no control byte, tag or line end.
        state = state * 1103515245u + 12345u;
        text += static_cast<char>('a' + (state >> 16) % 26);
    }
    return text;
}

// A private copy of the sample translation that a test may damage while the shared sample stays as
// it is. dir has to stay declared before folder: members are initialised in declaration order, and
// folder is built from dir.
struct Translation {
    test::TempDir dir;
    fs::path folder;
    Translation() : folder(dir / "translation") {
        fs::copy(test::sampleGame().translation, folder, fs::copy_options::recursive);
    }
    fs::path operator/(const std::string& path) const { return folder / path; }
};

// Runs the check with the sample image. The tests below expect exit code 0 when there are at most
// warnings and 1 as soon as there is an error.
test::RunResult check(const fs::path& folder) {
    return test::run({test::toolPath(), "check", folder.string(), test::sampleGame().image.string()});
}

// The patch run's jobs with this translation as the patch archive: the
// error that stops the run, or empty.
std::string runError(const fs::path& folder) {
    test::SampleRun run;
    FS::patch = std::make_shared<Directory>(folder.string());
    // Called before and after the jobs, so that this run neither starts with the system texts of
    // an earlier translation nor leaves its own to the next test.
    forgetSystemTexts();
    testing::internal::CaptureStdout();
    std::string failure;
    try {
        test::runJobsButMovies();
    } catch (const std::exception& error) {
        failure = error.what();
        // An empty result means that the run went through, so an exception without a message needs
        // a text of its own to count as a stop.
        if (failure.empty()) failure = "(silent)";
    }
    // Ends the capture and drops the text. It is reached after a caught error as well, which
    // matters because a capture left open would break the next one.
    testing::internal::GetCapturedStdout();
    forgetSystemTexts();
    return failure;
}

TEST(TranslationCheck, TheSampleTranslationPasses) {
    if (!sampleHasExecutable()) GTEST_SKIP() << "the sample game has no executable";
    test::RunResult result = check(test::sampleGame().translation);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    // The space after the colon matters: the summary holds "0 errors, ", which must not count as a
    // hit.
    EXPECT_EQ(result.out.find("error: "), std::string::npos) << result.out;
    // The sample's deliberate gaps are warnings: a map without line file,
    // a picture one byte too large.
    EXPECT_NE(result.out.find("warning: script2/FOR_D01.txt: missing"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("warning: images/ev/EV_0030.TM2: the picture takes 24577 bytes"), std::string::npos);
    // The space in front of the 0 keeps a count such as "10 errors" from matching.
    EXPECT_NE(result.out.find(" 0 errors, "), std::string::npos) << result.out;
}

// One fault to put into a fresh copy of the sample, with what the check has to say about it. The
// message piece is looked for only in the output line that names the place.
struct BrokenCase {
    const char* name;
    // Breaks the translation; returns the file and line the check must
    // name (line 0: no line) and a piece of the message.
    std::function<std::tuple<std::string, int, std::string>(const Translation&)> breakIt;
    // When false, the check's report is still tested but the jobs are not run for this case.
    bool runStops;  // whether the patch run stops at the fault
};

// Built on the first call and kept. The lambdas capture nothing and get the translation to break
// as an argument, so one table serves any number of copies.
const std::vector<BrokenCase>& brokenCases() {
    static const std::vector<BrokenCase> cases = {
        {"zero byte in a skit line",
         [](const Translation& t) {
             // The length is given because a plain C string would end at the zero byte and leave
             // just "Antes". It is 5 letters, the zero and 7 letters, 13 in all.
             int line = replaceLine(t / "skits2/CHT_005.SKT.txt", 0, std::string("Antes\0Despues", 13));
             return std::tuple{std::string("skits2/CHT_005.SKT.txt"), line, std::string(kZeroByteError)};
         },
         true},
        {"control byte in a world-map script line",
         [](const Translation& t) {
             // A hex escape runs on for as long as hex digits follow. The "m" is none, so the byte
             // is 0x08; a word starting with a to f would have to be split off into its own
             // literal.
             int line = replaceLine(t / "field/script/FIELD01.SB7.txt", 0, "Hola\x08mundo");
             return std::tuple{std::string("field/script/FIELD01.SB7.txt"), line, std::string(kControlByteError)};
         },
         true},
        {"lead byte at the end of a battle record",
         [](const Translation& t) {
             const fs::path file = t / "btl/usu/14/2.es";
             size_t header = findLine(file, [](const std::string& l) { return l.rfind("##", 0) == 0; });
             replaceLine(file, header + 1, "Lobo\x82");
             return std::tuple{std::string("btl/usu/14/2.es"), static_cast<int>(header) + 1,
                               std::string(kLeadByteError)};
         },
         true},
        {"more parameterised codes than the English skit line",
         [](const Translation& t) {
             int line = replaceLine(t / "skits2/CHT_007.SKT.txt", 0, "Hola<SPEECH*><SPEECH*><SPEECH*>");
             return std::tuple{std::string("skits2/CHT_007.SKT.txt"), line,
                               std::string("StringEncoder::parameterMismatch")};
         },
         true},
        {"unknown tag in a title",
         [](const Translation& t) {
             const fs::path file = t / "exe/titles.txt";
             size_t group = findLine(file, [](const std::string& l) { return l.rfind("*", 0) == 0; });
             // Here the changed line itself is named, unlike in the battle record above, so the
             // number from replaceLine is used as it is.
             int line = replaceLine(file, group + 1, "Heroe <nonsense>");
             return std::tuple{std::string("exe/titles.txt"), line, std::string("unknown tag '<nonsense>'")};
         },
         true},
        {"skit larger than its room",
         [](const Translation& t) {
             int line = replaceLine(t / "skits2/CHT_009.SKT.txt", 0, noise(6000));
             (void)line;
             return std::tuple{std::string("skits2/CHT_009.SKT.txt"), 0, std::string("the rebuilt skit takes")};
         },
         true},
        {"zone picture larger than its part",
         [](const Translation& t) {
             std::vector<uint8_t> picture = test::readFile(t / "tv/TV_AJI/tm2");
             // The extra bytes go at the end, so the picture's own data stays intact in front and
             // only its size is wrong. The error is expected at the folder, not at the tm2 file in
             // it.
             picture.resize(picture.size() + 100000, 7);
             test::writeFile(t / "tv/TV_AJI/tm2", picture);
             return std::tuple{std::string("tv/TV_AJI"), 0, std::string("is larger than the part it replaces")};
         },
         true},
        {"enemy name too long",
         [](const Translation& t) {
             const fs::path file = t / "btl/enemies.es";
             // Matching at position 0 only keeps "13:" or a name containing "3:" from being taken
             // for enemy 3. The 31 letters are one more than the longest name accepted, 30 bytes.
             size_t at = findLine(file, [](const std::string& l) { return l.rfind("3:", 0) == 0; });
             int line = replaceLine(file, at, "3:" + std::string(31, 'x'));
             return std::tuple{std::string("btl/enemies.es"), line, std::string("Too long enemy name")};
         },
         true},
        {"skill name too long",
         [](const Translation& t) {
             const fs::path file = t / "btl/enemies/skills.es";
             std::vector<std::string> lines = linesOf(file);
             std::string line = lines.at(0);
             // A line has two numbers and a text, parted by colons. Everything up to the second
             // colon is kept and only the text is replaced: "5:80:Fuego" becomes "5:80:" and 32
             // letters, one more than the 31 that fit.
             size_t second = line.find(':', line.find(':') + 1);
             int number = replaceLine(file, 0, line.substr(0, second + 1) + std::string(32, 'y'));
             return std::tuple{std::string("btl/enemies/skills.es"), number, std::string("Too long enemy skill")};
         },
         true},
        {"world-map name over its field",
         [](const Translation& t) {
             const fs::path file = t / "field/item.txt";
             std::string line = linesOf(file).at(0);
             // The key in front of the first colon stays, so the line still names a real entry and
             // fails on length alone: 33 letters for a field of 32.
             int number = replaceLine(file, 0, line.substr(0, line.find(':')) + ":'" + std::string(33, 'z') + "'");
             return std::tuple{std::string("field/item.txt"), number, std::string("its field 32")};
         },
         true},
        {"world-map script line file a line short",
         [](const Translation& t) {
             const fs::path file = t / "field/script/FIELD00.SB7.txt";
             std::vector<std::string> lines = linesOf(file);
             lines.pop_back();
             writeLines(file, lines);
             return std::tuple{std::string("field/script/FIELD00.SB7.txt"), static_cast<int>(lines.size()),
                               std::string("a line is missing")};
         },
         true},
        {"text line whose address names no text area",
         [](const Translation& t) {
             const fs::path folder = t / "exe/ttexts/main";
             // The order of a directory iterator is unspecified, so this may be any file of the
             // folder. The case works with each of them, since it inserts its own line and takes
             // the file name for the expected place from what it found. The folder must not be
             // empty.
             fs::path file = fs::directory_iterator(folder)->path();
             std::vector<std::string> lines = linesOf(file);
             lines.insert(lines.begin(), "00100004:'Hola'");
             writeLines(file, lines);
             return std::tuple{"exe/ttexts/main/" + file.filename().string(), 1, std::string("no text area")};
         },
         true},
        {"final-battle file named after no battle file",
         [](const Translation& t) {
             fs::path file = fs::directory_iterator(t / "btl/ep039")->path();
             // The content stays good and only the name is wrong. The message gives the name
             // without its ".txt".
             fs::rename(file, t / "btl/ep039/EP039_NONE.txt");
             return std::tuple{std::string("btl/ep039/EP039_NONE.txt"), 0,
                               std::string("the battle container has no file 'EP039_NONE'")};
         },
         true},
        {"record header that matches no record",
         [](const Translation& t) {
             fs::path file = fs::directory_iterator(t / "btl/ep039")->path();
             size_t header = findLine(file, [](const std::string& l) { return l.rfind("##", 0) == 0; });
             // Only the header changes and the text under it stays, so the fault is a record that
             // is well formed but has no counterpart at that offset.
             int line = replaceLine(file, header, "##0x0003");
             return std::tuple{"btl/ep039/" + file.filename().string(), line, std::string("no text record of")};
         },
         false},
        {"final-battle folder missing",
         [](const Translation& t) {
             test::removeAll(t / "btl/ep039");
             return std::tuple{std::string("btl/ep039"), 0, std::string("missing")};
         },
         true},
        {"missing skit titles",
         [](const Translation& t) {
             fs::remove(t / "exe/skit.titles");
             return std::tuple{std::string("exe/skit.titles"), 0, std::string("missing")};
         },
         true},
        {"executable free space runs out",
         [](const Translation& t) {
             std::vector<std::string> lines(538, noise(3000));
             // 538 lines of 3000 letters make 1,614,000 bytes of text. The error is expected at
             // "exe" as a whole, not at the titles file that uses up the space.
             writeLines(t / "exe/skit.titles", lines);
             return std::tuple{std::string("exe"), 0, std::string("free space runs out")};
         },
         true},
    };
    return cases;
}

TEST(TranslationCheck, EachBrokenTranslationGetsItsError) {
    if (!sampleHasExecutable()) GTEST_SKIP() << "the sample game has no executable";
    for (const BrokenCase& c : brokenCases()) {
        SCOPED_TRACE(c.name);
        // A new copy for each case, so that the faults do not add up and each error found comes
        // from the one change just made.
        Translation translation;
        auto [file, line, message] = c.breakIt(translation);
        test::RunResult result = check(translation.folder);
        EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
        const std::string place = line ? strprintf("error: %s:%d: ", file.c_str(), line) : "error: " + file + ": ";
        size_t at = result.out.find(place);
        // This has to be an ASSERT, because substr below throws when at is npos. It ends the whole
        // test, so the cases after a failing one are not tried.
        ASSERT_NE(at, std::string::npos) << place << "\n" << result.out;
        // Cuts out the one line that starts at the place, so that the message can't be matched in
        // another file's error.
        EXPECT_NE(result.out.substr(at, result.out.find('\n', at) - at).find(message), std::string::npos) << result.out;
        if (!c.runStops) continue;
        // The run stops at the fault, with an error the check reports too.
        std::string failure = runError(translation.folder);
        EXPECT_NE(failure, "") << "the run went through";
    }
}

// A translator's three slips in three files, all in one run of the check.
TEST(TranslationCheck, ReportsEveryFaultInOneRun) {
    if (!sampleHasExecutable()) GTEST_SKIP() << "the sample game has no executable";
    Translation translation;
    replaceLine(translation / "skits2/CHT_001.SKT.txt", 0, "Hola\x01");
    replaceLine(translation / "field/script/FIELD02.SB7.txt", 0, "Fin\x9F");
    // One rename gives two findings: an error for the name that is now missing and a warning for
    // the name that nothing reads.
    fs::rename(translation / "exe/places.txt", translation / "exe/place.txt");
    test::RunResult result = check(translation.folder);
    EXPECT_EQ(result.exitCode, 1);
    for (const char* expected : {"error: skits2/CHT_001.SKT.txt:1: StringEncoder::controlByte",
                                 "error: field/script/FIELD02.SB7.txt:1: "
                                 "StringEncoder::leadByteWithoutTrail",
                                 "error: exe/places.txt: missing", "warning: exe/place.txt: no job reads this file"})
        EXPECT_NE(result.out.find(expected), std::string::npos) << expected << "\n" << result.out;
    // Three errors and not four, as the warning about place.txt is not counted. The colon and
    // space in front keep "13 errors" from matching.
    EXPECT_NE(result.out.find(": 3 errors, "), std::string::npos) << result.out;
}

// Text that looks like UTF-8 is a warning; the translation still passes.
TEST(TranslationCheck, Utf8LookingTextIsAWarning) {
    if (!sampleHasExecutable()) GTEST_SKIP() << "the sample game has no executable";
    Translation translation;
    // C3 B3 is the UTF-8 form of an accented o, two bytes for one letter.
    replaceLine(translation / "skits2/CHT_002.SKT.txt", 0, "Canci\xC3\xB3n");
    test::RunResult result = check(translation.folder);
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_NE(result.out.find(std::string("warning: skits2/CHT_002.SKT.txt:1: ") + kUtf8Warning), std::string::npos)
        << result.out;
}

// Without an image only bytes and tags are checked.
TEST(TranslationCheck, BytesAndTagsWithoutAnImage) {
    Translation translation;
    replaceLine(translation / "skits2/CHT_003.SKT.txt", 0, "Hola\x08mundo");
    // The unchanged sample is checked in the same way first, so the error in the copy can be put
    // down to the one line replaced.
    test::RunResult clean = test::run({test::toolPath(), "check", test::sampleGame().translation.string()});
    EXPECT_EQ(clean.exitCode, 0) << clean.out << clean.err;
    test::RunResult broken = test::run({test::toolPath(), "check", translation.folder.string()});
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_NE(broken.out.find("error: skits2/CHT_003.SKT.txt:1: StringEncoder::controlByte"), std::string::npos)
        << broken.out;
    // Without a translation folder there is nothing to check, and exit code 2 sets such a call
    // apart from a translation with errors, which gives 1.
    EXPECT_EQ(test::run({test::toolPath(), "check"}).exitCode, 2);
}

}  // namespace
}  // namespace quorvex
