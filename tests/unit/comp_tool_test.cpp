// quorvex-tool comp pack / unpack on host files.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/run.h"
#include "support/temp_dir.h"
#include "util/tocomp.h"

namespace quorvex {
namespace {

// Repetitive text followed by a run of zeros. The bytes are the same on every call, so the tests
// can call it again for the expected value.
std::vector<uint8_t> sample() {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "Bienvenido a Orrathel, viajero n." + std::to_string(i) + "\n";
    text.append(700, '\0');
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The packed file must equal what the library gives for type 3, not merely unpack again. Unpacking
// is given no type and has to find it in the data.
TEST(CompTool, PackIsType3ByDefault) {
    test::TempDir dir;
    test::writeFile(dir / "plain.bin", sample());
    test::runOk({test::toolPath(), "comp", "pack", (dir / "plain.bin").string(), (dir / "packed.bin").string()});
    EXPECT_EQ(test::readFile(dir / "packed.bin"), tocomp::compress(sample(), 3));

    test::runOk({test::toolPath(), "comp", "unpack", (dir / "packed.bin").string(), (dir / "back.bin").string()});
    EXPECT_EQ(test::readFile(dir / "back.bin"), sample());
}

TEST(CompTool, PackType1AndBack) {
    test::TempDir dir;
    test::writeFile(dir / "plain.bin", sample());
    // Both passes use the same file names, so the second also shows that pack and unpack replace
    // an output that is already there.
    for (const char* type : {"1", "3"}) {
        test::runOk({test::toolPath(), "comp", "pack", "-t", type, (dir / "plain.bin").string(),
                     (dir / "packed.bin").string()});
        const auto packed = test::readFile(dir / "packed.bin");
        EXPECT_EQ(packed, tocomp::compress(sample(), std::stoi(type)));
        test::runOk({test::toolPath(), "comp", "unpack", (dir / "packed.bin").string(), (dir / "back.bin").string()});
        EXPECT_EQ(test::readFile(dir / "back.bin"), sample()) << "type " << type;
    }
}

TEST(CompTool, WrongCommandLinesShowTheUsage) {
    test::TempDir dir;
    test::writeFile(dir / "plain.bin", sample());
    const std::string in = (dir / "plain.bin").string(), out = (dir / "out.bin").string();
    // In turn: no action, an unknown action, a missing output, a type other than 1 or 3, an option
    // without its value, an unknown option, and too few and too many names for unpack.
    const std::vector<std::vector<std::string>> wrong = {
        {"comp"},
        {"comp", "squash", in, out},
        {"comp", "pack", in},
        {"comp", "pack", "-t", "2", in, out},
        {"comp", "pack", "-t"},
        {"comp", "pack", "-x", in, out},
        {"comp", "unpack", in},
        {"comp", "unpack", in, out, "extra"},
    };
    // Each list is taken by value because the tool's path is put in front of it.
    for (auto args : wrong) {
        args.insert(args.begin(), test::toolPath());
        const test::RunResult result = test::run(args);
        // Exit code 2 marks a wrong command line; a well-formed command that fails gives 1, as the
        // next test expects.
        EXPECT_EQ(result.exitCode, 2) << args.size();
        EXPECT_NE(result.err.find("comp pack [-t 1|3] IN OUT"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(CompTool, BadInputFailsWithoutLeavingAnOutput) {
    test::TempDir dir;
    auto packed = tocomp::compress(sample(), 3);
    // Only the first byte changes, from a good type 3 packing, so the refusal can come from
    // nothing else.
    packed[0] = 2;
    test::writeFile(dir / "bad.bin", packed);
    test::writeFile(dir / "short.bin", std::vector<uint8_t>{3, 0, 1});
    const std::pair<const char*, const char*> cases[] = {
        {"bad.bin", "ERROR_UNKNOWN_VERSION"},
        {"short.bin", "Insufficient data for decompressing"},
    };
    for (const auto& [name, message] : cases) {
        const test::RunResult result =
            test::run({test::toolPath(), "comp", "unpack", (dir / name).string(), (dir / "out.bin").string()});
        EXPECT_EQ(result.exitCode, 1);
        // Compared whole: the message and a line end, with no usage text or prefix around it.
        EXPECT_EQ(result.err, std::string(message) + "\n");
        EXPECT_FALSE(std::filesystem::exists(dir / "out.bin"));
    }
    const test::RunResult missing =
        test::run({test::toolPath(), "comp", "pack", (dir / "absent.bin").string(), (dir / "out.bin").string()});
    // For an absent input only the exit code and the presence of some message are fixed, not its
    // wording.
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_FALSE(missing.err.empty());
}

}  // namespace
}  // namespace quorvex
