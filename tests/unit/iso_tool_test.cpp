// The toolbox's disc image commands when the image module refuses: the
// message on standard error, exit code 1, nothing on standard output, and
// the image as it was. (The refusals themselves are the image module's
// tests; the commands on real makers' images are the peers' tests.)
#include <gtest/gtest.h>

#include <filesystem>

#include "support/iso_builder.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace quorvex {
namespace {

using test::IsoTree;

TEST(IsoTool, RefusalsGiveTheMessageAndLeaveTheImageAsItWas) {
    test::TempDir dir;
    const std::vector<uint8_t> image =
        test::buildIsoImage(IsoTree::dir("", {IsoTree::file("A.BIN;1", "a"), IsoTree::file("B.BIN;1", "b")})).bytes;
    const std::string flat = (dir / "flat.iso").string();
    const std::string zeros = (dir / "zeros.iso").string();
    const std::string partial = (dir / "partial").string();
    test::writeFile(flat, image);
    test::writeFile(zeros, std::vector<uint8_t>(image.size(), 0));
    std::filesystem::create_directory(partial);
    test::writeFile(dir / "partial" / "A.BIN", "x");

    const std::string notADisc =
        "Not a disc image: the volume descriptor at byte 32768 is not an ISO 9660 primary volume descriptor\n";
    struct Case {
        std::vector<std::string> command;
        std::string image;
        std::string error;
    };
    const Case cases[] = {
        {{"iso", "regen", flat, partial}, flat, "Can't repack the image: 'partial' lacks 'B.BIN'\n"},
        {{"iso", "ls", zeros}, zeros, notADisc},
        {{"iso", "regen", zeros, partial}, zeros, notADisc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command[1] + " " + c.image);
        const std::vector<uint8_t> before = test::readFile(c.image);
        std::vector<std::string> argv{test::toolPath()};
        argv.insert(argv.end(), c.command.begin(), c.command.end());
        const test::RunResult result = test::run(argv);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, c.error);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(test::readFile(c.image), before);
    }
}

}  // namespace
}  // namespace quorvex
