// The four script jobs together, in their order in a run, on the sample game.
#include <gtest/gtest.h>

#include <filesystem>

#include "jobs/field.h"
#include "jobs/script.h"
#include "jobs/skits.h"
#include "support/error_of.h"
#include "support/game_image.h"
#include "support/sample_game.h"
#include "util/tocommon/run/work_area.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;

std::string runScriptJobs() {
    testing::internal::CaptureStdout();
    std::string error = test::errorOf([] {
        translateZoneAnimations();
        translateSkits();
        translateMapScripts();
        updateWorldMap();
    });
    testing::internal::GetCapturedStdout();
    return error;
}

TEST(ScriptJobs, AFreshOutputAfterACompleteRunComesOutTheSame) {
    forgetSystemTexts();
    test::SampleRun run;
    ASSERT_EQ(runScriptJobs(), "(no error)");
    FS::closeImage(FS::output);
    const std::string first = test::md5sumOf(run.outputImage());
    EXPECT_NE(first, test::md5sumOf(run.game.image));

    // The work area stays complete; the next output image is a new duplicate.
    const fs::path fresh = run.dir() / "fresh.iso";
    FS::openOutput(run.game.image.string(), fresh.string());
    ASSERT_EQ(runScriptJobs(), "(no error)");
    FS::finishOutput();
    FS::closeImage(FS::output);
    EXPECT_EQ(test::md5sumOf(fresh), first);
    run.reopenOutput();
    forgetSystemTexts();
}

}  // namespace
}  // namespace quorvex
