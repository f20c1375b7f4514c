// quorvex-mkgame: writes the sample game (disc image, sample translation,
// movie packs, digest list) into a folder.
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "mkgame/sample_game.h"
#include "util/platform/files.h"
#include "util/platform/process.h"

namespace {

// Shared by usage(), which sends it to standard error, and --help, which sends it to standard
// output.
const char kUsage[] =
    "usage: quorvex-mkgame [--seed N] [--scale tiny|full] [--undub] [--japanese] [--final-battle-prefix NAME] "
    "[--tight-skits] OUTDIR\n";

const char kHelp[] =
    "Writes a synthetic English disc image of the game (english.iso) holding every file the patcher's jobs read,\n"
    "its sample translation (translation/), both movie packs, digests.txt and a README.txt into OUTDIR.\n"
    "\n"
    "  --seed N           the generator's seed (0 to 4294967295); the same seed gives the same bytes\n"
    "  --scale tiny|full  tiny (the default): a small image made in seconds; full: a realistic one of about\n"
    "                     4.5 GB, for the benchmarks\n"
    "  --undub            the modified release: an event container larger than 800,000,000 bytes\n"
    "  --japanese         the Japanese release's executable (the patcher refuses it)\n"
    "  --final-battle-prefix NAME\n"
    "                     another name for the final battle's files (btl/NAME00.DAT...; capitals, digits\n"
    "                     and '_', at most 20; EP039_ by default), as another English image may have\n"
    "  --tight-skits      skits stored without room to spare, as another English image may have them\n"
    "  --help, -h         this help, on standard output\n"
    "  --version          the generator's version, on standard output\n";

// Returns the exit status for a wrong command line, so that main can end with `return usage()`.
int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// Accepts decimal digits alone, without sign or spaces, and leaves `seed` untouched on failure.
// Ten characters are enough for 4294967295 and keep the sum far from overflowing 64 bits.
bool parseSeed(const std::string& text, uint32_t& seed) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    // Ten digits can still be too large: 4294967296 passes the length check and is refused here.
    if (value > 0xFFFFFFFFull) return false;
    seed = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

// Reads the arguments from left to right, then generates the game and writes it. The exit status
// is 0 for success, help and version, 1 for a failure while generating or writing, and 2 for a
// wrong command line. An error in an earlier argument wins over a later --help.
int main(int argc, char** argv) {
    using namespace quorvex::mkgame;
    Options options;
    std::string outDir;
    quorvex::platform::useBinaryStandardStreams();
    std::vector<std::string> args = quorvex::platform::commandLineArguments(argc, argv);
    // The first argument is the program's own name.
    if (!args.empty()) args.erase(args.begin());
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An option that needs a value but comes last fails this test, falls through to the branch
        // for unknown options and ends in the usage text. Otherwise the next argument is taken as
        // the value whatever it looks like: in "--seed --undub", "--undub" is read as a seed and
        // refused.
        if (arg == "--seed" && i + 1 < args.size()) {
            if (!parseSeed(args[++i], options.seed)) return usage();
        } else if (arg == "--scale" && i + 1 < args.size()) {
            const std::string& scale = args[++i];
            if (scale == "tiny")
                options.scale = Scale::Tiny;
            else if (scale == "full")
                options.scale = Scale::Full;
            else
                return usage();
        } else if (arg == "--undub") {
            options.undub = true;
        } else if (arg == "--japanese") {
            options.japanese = true;
        } else if (arg == "--final-battle-prefix" && i + 1 < args.size()) {
            options.finalBattlePrefix = args[++i];
            // The prefix becomes part of file names in the image, hence the narrow set of
            // characters.
            if (options.finalBattlePrefix.empty() || options.finalBattlePrefix.size() > 20 ||
                options.finalBattlePrefix.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") !=
                    std::string::npos)
                return usage();
        } else if (arg == "--tight-skits") {
            options.tightSkits = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("quorvex-mkgame %s\n", QUORVEX_VERSION);
            // Leaves at once, without requiring an output folder.
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            // Comes after all known options, so it catches misspelt ones; a folder whose name
            // starts with '-' has to be given as "./-name".
            return usage();
        } else if (outDir.empty()) {
            outDir = arg;
        } else {
            return usage();
        }
    }
    // Also catches an empty argument, which passes the test for '-' and leaves outDir empty.
    if (outDir.empty()) return usage();
    try {
        // The steady clock is not affected when the system time is set during a long run.
        auto start = std::chrono::steady_clock::now();
        // The whole game is put together before the output folder is touched, so an error in its
        // contents leaves earlier output alone.
        SampleGame game = makeSampleGame(options);
        writeSampleGame(game, quorvex::platform::hostPath(outDir));
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("Sample game written to %s in %.1f s (%zu image files, %zu translation files)\n", outDir.c_str(),
                    seconds, game.image.size(), game.translation.size());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quorvex-mkgame: %s\n", error.what());
        return 1;
    }
}
