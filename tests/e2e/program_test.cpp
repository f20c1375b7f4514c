// The program as a player starts it, on a small image of the released
// layout (its digests are not the accepted ones, so the input check fails
// where it is reached).
#include "support/program.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/game_image.h"
#include "support/pfs_archive.h"
#include "support/run.h"
#include "support/special_files.h"
#include "support/temp_dir.h"

namespace quorvex::test {
namespace {

namespace fs = std::filesystem;

const std::string startupLine = "Usando fichero intrínseco 'patch.bin' para parche.\n";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class ProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        images = new TempDir;
        buildGameImage(orrathelImage(), *images / "english.iso");
        // The same image with a long sparse tail: its duplication takes long
        // enough to be interrupted.
        buildGameImage(orrathelImage(), *images / "large.iso", 2ull << 30);
        // One that claims the large event container of the modified release.
        buildGameImage(orrathelImage(), *images / "undub.iso", 1ull << 30);
        setRecordedSize(*images / "undub.iso", "TO7EV.CVM", 900'000'000);
    }
    static void TearDownTestSuite() { delete images; }

    // "isopath.txt" beside the program, naming two files there.
    void useImages(const std::string& input) {
        fs::copy_file(*images / input, program / "english.iso");
        writeFile(program / "isopath.txt", std::string("english.iso\nspanish.iso\n"));
    }

    static TempDir* images;
    ProgramDir program;
};

TempDir* ProgramTest::images = nullptr;

TEST_F(ProgramTest, HelpVersionAndUsage) {
    RunResult help = run({program.program(), "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("Uso: quorvex", 0), 0u) << help.out;
    for (const char* option : {"patch [ENTRADA SALIDA]", "all", "check", "exe", "btl", "npc", "skits", "misc", "script",
                               "movie", "field", "regenroot", "btl_restore", "--help", "--version"})
        EXPECT_TRUE(contains(help.out, std::string("\n  ") + option + " ")) << option;

    RunResult version = run({program.program(), "--version"});
    EXPECT_EQ(version.exitCode, 0);
    std::string expected = readText(fs::path(QUORVEX_SOURCE_DIR) / "content" / "version.patch");
    EXPECT_EQ(version.out, expected);
    EXPECT_EQ(version.err, "");
    // Both print their text and make nothing beside the program.
    for (const char* made : {"logs", "temp"}) EXPECT_FALSE(fs::exists(program / made)) << made;

#ifndef _WIN32
    // No option opens the windows; without a display that is an error that
    // names the terminal's command. (The Windows build always has its
    // windows.)
    RunResult none = run({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", program.program()});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_TRUE(contains(program.log("stderr.txt"), "No hay pantalla")) << program.log("stderr.txt");
    EXPECT_TRUE(contains(program.log("stderr.txt"), "quorvex patch ENTRADA SALIDA")) << program.log("stderr.txt");
    EXPECT_TRUE(contains(none.err, "No hay pantalla")) << none.err;
#endif
    // `patch` with one path is a usage error.
    RunResult onePath = run({program.program(), "patch", "english.iso"});
    EXPECT_EQ(onePath.exitCode, 2);
    EXPECT_TRUE(contains(onePath.err, "Uso: quorvex")) << onePath.err;
}

TEST_F(ProgramTest, AnUnknownOptionIsRefusedBeforeAnyImageIsOpened) {
    // An earlier Spanish image at the output path must survive a typo.
    useImages("english.iso");
    writeFile(program / "spanish.iso", std::string("an earlier Spanish image"));
    for (const char* typo : {"--hlep", "bogus", "ALL", "test"}) {
        SCOPED_TRACE(typo);
        RunResult r = run({program.program(), typo});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(contains(r.err, std::string("opción desconocida '") + typo + "'")) << r.err;
        EXPECT_TRUE(contains(r.err, "Uso: quorvex")) << r.err;
        std::string out = program.log("stdout.txt");
        EXPECT_TRUE(contains(out, std::string("Unknown options '") + typo + "'\n")) << out;
        EXPECT_FALSE(contains(out, "Duplicando iso")) << out;
        EXPECT_EQ(readText(program / "spanish.iso"), "an earlier Spanish image");
        EXPECT_FALSE(fs::exists(program / "temp"));
    }
}

TEST_F(ProgramTest, StartedFromElsewhereItWorksBesideItself) {
    TempDir elsewhere(true);
    RunResult r = run({program.program(), "check"});
    EXPECT_EQ(r.exitCode, 1);
    // Without a terminal the logs get everything, and the error that ends
    // the program reaches standard error too, saying where the paths come
    // from.
    EXPECT_EQ(r.out, "");
    const std::string missing = "Error: falta la imagen de entrada: no existe '" + (program / "isopath.txt").string() +
                                "' (línea 1: entrada, línea 2: salida)\n";
    EXPECT_EQ(r.err, missing);
    EXPECT_EQ(program.log("stdout.txt")
                  .rfind(startupLine + "No se pudo encontrar 'isopath.txt':\n  ''\n  '" +
                             (program / "quorvex.iso").string() + "'\n", 0),
              0u)
        << program.log("stdout.txt");
    EXPECT_EQ(program.log("stderr.txt"), missing);
    for (const char* made : {"logs", "temp", "temp/map", "temp/se", "temp/btl", "temp/root"})
        EXPECT_TRUE(fs::is_directory(program / made)) << made;
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST_F(ProgramTest, ErrorsEndWithTheirMessageInTheStderrLogAndOnStandardError) {
    enum class Pack { None, Readable, Damaged };
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        Pack pack;
        bool duplicated;         // the options open both images first
        const char* stderrLog;   // how the stderr log starts
        const char* stdoutPart;  // a part of the stdout log
        const char* shown;       // how the program's own standard error starts
    };
    const Case cases[] = {
        {"digests",
         {"check"},
         Pack::Readable,
         true,
         "Error: Fallo de comprobación de md5 en los siguientes ficheros:\n'SLUS_213.86'",
         "Comprobando HASH: 'SLUS_213.86'...Error!\n",
         "Error: Fallo de comprobación de md5 en los siguientes ficheros:\n'SLUS_213.86'"},
        // The check's own box, then the silent abort.
        {"movie pack",
         {"check"},
         Pack::None,
         true,
         "Error: \n",
         "Error\nNo se ha encontrado el fichero 'quorvex-movies.pak. Este fichero es obligatorio.",
         "Error: No se ha encontrado el fichero 'quorvex-movies.pak. Este fichero es obligatorio."},
        // A pack that is there but cut short is refused by the same check,
        // before anything is copied.
        {"damaged movie pack",
         {"patch"},
         Pack::Damaged,
         false,
         "",
         "Error\nNo se ha podido leer el fichero 'quorvex-movies.pak' (Invalid PFS stream",
         "Error: No se ha podido leer el fichero 'quorvex-movies.pak' (Invalid PFS stream"},
        // The whole run stops at the same check, with the run's error box.
        {"patch",
         {"patch"},
         Pack::Readable,
         false,
         "Error: Fallo de comprobación de md5",
         "Error\nFallo de comprobación de md5 en los siguientes ficheros:\n'SLUS_213.86'",
         "Error: Fallo de comprobación de md5"},
        {"same file",
         {"patch", "english.iso", "english.iso"},
         Pack::Readable,
         false,
         "Error: El archivo de origen y de destino no debe coincidir.",
         "Parcheando juego",
         "Error: El archivo de origen y de destino no debe coincidir.\n"},
        {"missing input",
         {"patch", "missing.iso", "out.iso"},
         Pack::Readable,
         false,
         "Error: Can't open '",
         "Parcheando juego",
         "Error: Can't open '"},
    };
    useImages("english.iso");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove(program / "quorvex-movies.pak", ignored);
        fs::remove(program / "spanish.iso", ignored);
        if (c.pack == Pack::Readable) writeMoviePack(program / "quorvex-movies.pak");
        if (c.pack == Pack::Damaged) {
            writeMoviePack(program / "full.pak", {{"MV_OP.PSS", std::string(5000, 'M')}});
            std::vector<uint8_t> bytes = readFile(program / "full.pak");
            bytes.resize(1000);
            writeFile(program / "quorvex-movies.pak", bytes);
        }
        std::vector<std::string> argv{program.program()};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        RunResult r = run(argv);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(program.log("stderr.txt").rfind(c.stderrLog, 0), 0u) << program.log("stderr.txt");
        EXPECT_TRUE(contains(program.log("stdout.txt"), c.stdoutPart)) << program.log("stdout.txt");
        // Through a pipe, as `2>&1 | cat` would show it.
        EXPECT_EQ(r.err.rfind(c.shown, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(fs::exists(program / "spanish.iso"), c.duplicated);
    }
}

TEST_F(ProgramTest, PatchTakesTypedPathsFromWhereItWasStarted) {
    TempDir elsewhere(true);
    fs::copy_file(*images / "english.iso", elsewhere / "mine.iso");
    writeMoviePack(program / "quorvex-movies.pak");
    RunResult r = run({program.program(), "patch", "mine.iso", "out.iso"});
    EXPECT_EQ(r.exitCode, 1);  // this image's digests are not the accepted ones
    std::string out = program.log("stdout.txt");
    EXPECT_TRUE(contains(out, "Comprobando HASH: 'SLUS_213.86'...Error!")) << out;
    // Without any path there is nothing to patch.
    RunResult none = run({program.program(), "patch"});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_TRUE(contains(none.err, "falta la imagen de entrada")) << none.err;
}

TEST_F(ProgramTest, CtrlCCancelsTheDuplicationAndARerunResumesIt) {
    if (!canInterruptInBackground()) GTEST_SKIP() << "no console control events for a program without a console";
    // The battle files' restoration opens both images first, so its run
    // starts with the copy, and waits for it after its job.
    useImages("large.iso");
    const uintmax_t full = fs::file_size(program / "english.iso");
    pid_t pid = startInBackground({program.program(), "btl_restore"});
    ASSERT_TRUE(program.waitForCopy());
    interrupt(pid);
    EXPECT_EQ(waitForExit(pid), 1);
    // Made at its full size at once, and unfinished: its record stays in
    // the work area.
    EXPECT_EQ(fs::file_size(program / "spanish.iso"), full);
    EXPECT_TRUE(program.copyRecorded());
    EXPECT_TRUE(contains(program.log("stdout.txt"), "Cancelado\n")) << program.log("stdout.txt");
    EXPECT_EQ(program.log("stderr.txt"), "Error: \n");

    // A rerun finishes the copy and goes on.
    RunResult rerun = run({program.program(), "btl_restore"});
    EXPECT_EQ(rerun.exitCode, 0);
    EXPECT_EQ(fs::file_size(program / "spanish.iso"), full);
    EXPECT_TRUE(contains(program.log("stdout.txt"), "Duplicando iso: (100/100)"));
}

TEST_F(ProgramTest, QuestionsAreAskedAtTheTerminalAndASecondCtrlCEndsAtOnce) {
    // The check asks before going on with the modified release.
    useImages("undub.iso");
    writeMoviePack(program / "quorvex-movies.pak");
    const std::string question = "Atención\nVersión UNDUB detectada.";
    struct Case {
        const char* name;
        const char* keys;  // typed at the question; null: two interrupts instead
        int exitCode;
        const char* screen;  // what the terminal shows afterwards
    };
    const Case cases[] = {
        {"cancel", "c\n", 1, "Cancelado"},
        {"default", "\n", 1, "Cancelado"},
        // Going on reaches the missing pack of the modified release.
        {"accept", "aceptar\n", 1, "No se ha encontrado el fichero 'quorvex-movies-undub.pak'"},
        // Waiting at the question never reaches a cancel check: the first
        // interrupt only asks, the second ends the program.
        {"two interrupts", nullptr, 128 + SIGINT, "[aceptar/cancelar; Intro: cancelar]"},
    };
    if (!haveTerminals()) GTEST_SKIP() << "needs a pseudo-terminal";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalRun r = runOnTerminal({program.program(), "patch"}, [&](TerminalUser& user) {
            ASSERT_TRUE(user.waitFor("[aceptar/cancelar; Intro: cancelar] "));
            if (c.keys) {
                user.type(c.keys);
                return;
            }
            interrupt(user.pid());
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            interrupt(user.pid());
        });
        EXPECT_EQ(r.exitCode, c.exitCode);
        // The terminal shows each line end as CR LF.
        const std::string shown = "Atención\r\nVersión UNDUB detectada.";
        EXPECT_TRUE(contains(r.screen, shown)) << r.screen;
        size_t asked = r.screen.find(shown);
        if (asked != std::string::npos) {
            EXPECT_TRUE(contains(r.screen.substr(asked), c.screen)) << r.screen;
        }
        EXPECT_TRUE(contains(program.log("stdout.txt"), question));
    }
    // Without a terminal the question takes its default, cancel, and says
    // so on standard error.
    RunResult r = run({program.program(), "patch"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Atención: Versión UNDUB detectada.", 0), 0u) << r.err;
    EXPECT_TRUE(contains(r.err, "\n-> cancelar\n")) << r.err;
    EXPECT_TRUE(contains(program.log("stdout.txt"), "-> cancelar\nCancelado\n")) << program.log("stdout.txt");
}

TEST_F(ProgramTest, OnATerminalOneLiveProgressLineReplacesTheLogsFlood) {
    if (!haveTerminals()) GTEST_SKIP() << "needs a pseudo-terminal";
    useImages("large.iso");
    for (int columns : {72, 40}) {
        SCOPED_TRACE(columns);
        std::error_code ignored;
        fs::remove(program / "spanish.iso", ignored);
        TerminalRun r = runOnTerminal({program.program(), "btl_restore"}, {}, columns);
        EXPECT_EQ(r.exitCode, 0);
        // The progress line, redrawn in place: carriage returns, no new
        // lines until the end, never wider than the terminal.
        EXPECT_TRUE(contains(r.screen, "\r")) << r.screen;
        size_t lineStart = r.screen.find("\r");
        std::string drawn = r.screen.substr(lineStart);
        EXPECT_EQ(drawn.find("Leído"), std::string::npos);
        EXPECT_EQ(drawn.find("Duplicando iso: ("), std::string::npos);  // the log's own lines stay in the log
        EXPECT_TRUE(contains(r.screen, "Listo")) << r.screen;
        size_t pos = 0, lines = 0;
        while ((pos = r.screen.find('\r', pos)) != std::string::npos) {
            size_t end = r.screen.find_first_of("\r\x1b", pos + 1);
            std::string line = r.screen.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
            size_t characters = 0;
            for (unsigned char c : line) characters += (c & 0xC0) != 0x80;
            EXPECT_LT(characters, static_cast<size_t>(columns)) << line;
            // However narrow, the line keeps the run's percentage.
            if (line.find("Duplica") != std::string::npos) {
                ++lines;
                EXPECT_NE(line.find("%"), std::string::npos) << line;
            }
            pos = pos + 1;
        }
        EXPECT_GT(lines, 0u) << r.screen;
        // The logs still get everything.
        EXPECT_TRUE(contains(program.log("stdout.txt"), "Duplicando iso: (100/100)"));
    }
}

// Every file below a folder with its size, one line each.
std::string treeListing(const fs::path& folder) {
    std::string listing;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        listing += fs::relative(entry.path(), folder).string();
        if (entry.is_regular_file()) listing += " " + std::to_string(entry.file_size());
        listing += "\n";
    }
    return listing;
}

// Two programs in one folder: while the first waits at its question (and
// holds the work area), every second run is refused at once, before it
// touches the logs, the work area or an output image.
TEST_F(ProgramTest, ASecondRunInTheSameFolderIsRefusedAndChangesNothing) {
    if (!haveTerminals()) GTEST_SKIP() << "needs a pseudo-terminal";
    useImages("undub.iso");
    writeMoviePack(program / "quorvex-movies.pak");
    const std::string busy =
        "Error: Ya hay otro parcheo en marcha con la carpeta de trabajo '" + (program / "temp").string() + "'";
    TerminalRun first = runOnTerminal({program.program(), "patch"}, [&](TerminalUser& user) {
        ASSERT_TRUE(user.waitFor("[aceptar/cancelar; Intro: cancelar] "));
        const std::string log = program.log("stdout.txt");
        const std::string work = treeListing(program / "temp");
        const std::vector<std::vector<std::string>> seconds = {
            {program.program(), "patch", (program / "english.iso").string(), (program / "other.iso").string()},
            {program.program(), "patch"},
            {program.program(), "check"},
            {program.program(), "all"},
        };
        for (const std::vector<std::string>& second : seconds) {
            SCOPED_TRACE(second[1]);
            RunResult r = run(second);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_TRUE(contains(r.err, busy)) << r.err;
        }
        EXPECT_EQ(program.log("stdout.txt"), log);
        EXPECT_EQ(treeListing(program / "temp"), work);
        EXPECT_FALSE(fs::exists(program / "other.iso"));
        EXPECT_FALSE(fs::exists(program / "spanish.iso"));
        user.type("c\n");
    });
    EXPECT_EQ(first.exitCode, 1);
    EXPECT_TRUE(contains(first.screen, "Cancelado")) << first.screen;
    // Once the first has ended, the folder is free: the next run reaches
    // the question (and, without a terminal, takes its default).
    RunResult after = run({program.program(), "patch"});
    EXPECT_EQ(after.exitCode, 1);
    EXPECT_FALSE(contains(after.err, busy)) << after.err;
    EXPECT_TRUE(contains(program.log("stdout.txt"), "-> cancelar\nCancelado\n")) << program.log("stdout.txt");
}

// A folder beside the program that can't be written is named, whichever
// it is. Root writes anything, so as root the program runs as "nobody".
TEST_F(ProgramTest, AWorkAreaOrLogsFolderThatCannotBeWrittenIsNamed) {
    if (!haveFolderPermissions()) GTEST_SKIP() << "needs folder permissions that bind the program";
    std::vector<std::string> prefix;
    if (runningAsRoot()) {
        if (!haveProgram("setpriv")) GTEST_SKIP() << "needs setpriv to drop root";
        prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    useImages("english.iso");
    writeMoviePack(program / "quorvex-movies.pak");
    fs::permissions(program.path(), fs::perms::all);
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    struct Case {
        const char* name;
        const char* folder;  // made read-only
        bool lockThere;      // the work area's lock file left by an earlier run
        const char* reason;
    };
    const Case cases[] = {
        {"temp", "temp", false, "Permission denied"},
        {"temp after an earlier run", "temp", true, "Permission denied"},
        {"logs", "logs", false, "logs/stdout.txt: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* folder : {"temp", "logs"}) {
            std::error_code ignored;
            fs::permissions(program / folder, fs::perms::all, ignored);
            test::removeAll(program / folder);
        }
        fs::create_directory(program / c.folder);
        if (c.lockThere) {
            writeFile(program / c.folder / ".lock", std::string());
            fs::permissions(program / c.folder / ".lock", fs::perms::all);
        }
        fs::permissions(program / c.folder, readOnly);
        const std::string expected =
            "Error: No se puede escribir en la carpeta '" + (program / c.folder).string() + "': " + c.reason + "\n";
        for (const char* option : {"patch", "check"}) {
            SCOPED_TRACE(option);
            std::vector<std::string> argv = prefix;
            argv.insert(argv.end(), {program.program(), option});
            RunResult r = run(argv);
            EXPECT_EQ(r.exitCode, 1);
            // Said on the real standard error: the logs may be what can't
            // be written, and a work area is claimed before they are opened.
            EXPECT_TRUE(contains(r.err, expected)) << r.err;
        }
        EXPECT_FALSE(fs::exists(program / "spanish.iso"));
    }
    fs::permissions(program / "logs", fs::perms::all);
}

#ifdef _WIN32
// A process the child starts can take the child's standard handles with it
// and hold its output pipes open after the child is gone (Wine's services
// do; here a ping left running). The run still ends with the child and has
// all it wrote.
TEST(RunHelper, EndsWithTheChildWhileAProcessItStartedHoldsItsOutput) {
    test::RunResult r = test::run({"cmd", "/c", "start /b ping -n 3600 127.0.0.1 >nul & echo hello"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "hello\r\n");
    test::run({"taskkill", "/f", "/im", "ping.exe"});
}
#endif

}  // namespace
}  // namespace quorvex::test
