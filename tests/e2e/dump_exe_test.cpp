// The dump on an executable cut short: the reads of its tables stop at the
// executable's end and name the address that lies beyond it, and the dump
// leaves no folder behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/exe_readback.h"
#include "support/run.h"
#include "support/sample_game.h"
#include "support/temp_dir.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

TEST(DumpShortExecutable, TheFirstTableWordBeyondTheEndIsNamed) {
    test::TempDir dir;
    const fs::path english = test::sampleGame().image;
    const std::vector<uint8_t> executable = test::readExecutable(english).bytes;
    const uint32_t table = test::kSkitTableAt - test::kExeLoadBase;
    // Cut at the skit table's first word, and inside it: a word needs all
    // its four bytes.
    for (uint32_t cut : {table, table + 2}) {
        SCOPED_TRACE(cut);
        const fs::path image = dir / "short.iso";
        const fs::path shortened = dir / "SLUS_213.86";
        fs::remove(image);
        fs::copy_file(english, image);
        test::writeFile(shortened, std::vector<uint8_t>(executable.begin(), executable.begin() + cut));
        test::runOk({test::toolPath(), "iso", "put", image.string(), "SLUS_213.86", shortened.string(), "--unbounded"});
        const fs::path out = dir / "out";
        auto result = test::run({test::toolPath(), "dump", image.string(), out.string()});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find("Address 0x0053A3A4 lies outside the program file"), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

}  // namespace
}  // namespace quorvex
