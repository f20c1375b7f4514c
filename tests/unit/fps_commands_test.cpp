/*
 * Runs the built command line program on archives written to a temporary directory and compares
 * its whole output. Listings are tab-separated, one line for a member in table order, and failures
 * are told apart by exit code: 1 for a file that can't be read, 2 for wrong usage.
 */
#include <gtest/gtest.h>

#include "mkgame/fps_writer.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace quorvex {
namespace {

TEST(FpsCommands, Fps2ListsIndexStartLengthType) {
    test::TempDir dir;
    std::vector<uint8_t> bytes = mkgame::makeFps2({{"sb7", "script"}, {"", "", 0, true}, {"tm", "texture"}});
    test::writeFile(dir / "map.fps2", bytes);
    std::string out = test::runOk({test::toolPath(), "fps2", "ls", (dir / "map.fps2").string()});
    // The writer puts the last member's data first, 3 bytes after the table.
    EXPECT_EQ(out,
              "0\t63\t6\tsb7\n"
              "1\t0\t0\t\n"
              "2\t47\t7\ttm\n");
}

// Table order and data order differ here: member 1 has its place at 127, before member 0 at 132.
// Sorting by offset would swap the lines. The full 32-byte name must print without running on into
// other bytes.
TEST(FpsCommands, Fps3ListsIndexStartLengthName) {
    test::TempDir dir;
    mkgame::Fps3File file;
    file.members = {mkgame::fps3Member("CHTSC.SB7", "script"), mkgame::fps3Member("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "")};
    test::writeFile(dir / "skit.fps3", mkgame::makeFps3(file));
    std::string out = test::runOk({test::toolPath(), "fps3", "ls", (dir / "skit.fps3").string()});
    EXPECT_EQ(out,
              "0\t132\t6\tCHTSC.SB7\n"
              "1\t127\t0\tABCDEFGHIJKLMNOPQRSTUVWXYZ012345\n");
}

TEST(FpsCommands, ErrorsAndUsage) {
    test::TempDir dir;
    // The length 8 keeps the zero bytes in the string. The magic belongs to the other format, so
    // the fps2 reader must refuse it and list nothing.
    test::writeFile(dir / "wrong", std::string("FPS3\0\0\0\0", 8));
    auto bad = test::run({test::toolPath(), "fps2", "ls", (dir / "wrong").string()});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.err, "This file isn't a FPS2 one magic: 'FPS3'\n");
    EXPECT_EQ(bad.out, "");

    auto missing = test::run({test::toolPath(), "fps3", "ls", (dir / "absent").string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("absent"), std::string::npos) << missing.err;

    auto usage = test::run({test::toolPath(), "fps3", "cat", "x"});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_NE(usage.err.find("fps3 ls FILE"), std::string::npos) << usage.err;
}

}  // namespace
}  // namespace quorvex
