/*
 * Drives the stack of progress stages and compares the captured console lines, counters and
 * listener calls, then covers cancellation, run time, the action log and plain log lines. The
 * stages, listener, padding switch, clock and cancel flags are shared by the whole process, so a
 * test that changes one has to put it back. The fixture does this for the clock, the listener and
 * open stages. Its clock moves only when read, which makes the printed estimates exact.
 */
#include "util/tocommon/run/progress.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/temp_dir.h"
#include "util/error.h"
#include "util/tocommon/run/work_area.h"

namespace quorvex {
namespace {

// A clock that advances by a fixed step at every reading.
struct SteppingClock {
    // The step is added before the value is returned, so with a step of 0.5 the first readings are
    // 0.5, 1.0 and 1.5.
    long double now = 0;
    long double step;
    explicit SteppingClock(long double s) : step(s) {}
    long double operator()() { return now += step; }
};

class ProgressTest : public testing::Test {
protected:
    void SetUp() override {
        // The lambda refers to the fixture's own clock, so a test can change clock.step halfway
        // through. The clock has to be in place before startRun, which takes the run's start time
        // from it.
        setRunClock([this] { return clock(); });
        startRun();
    }
    void TearDown() override {
        while (!Progress::stages.empty()) Progress::end();
        // An empty function brings back the default clock. Without this the installed lambda would
        // keep pointing at a destroyed fixture.
        setRunClock({});
        Progress::listener = nullptr;
    }
    SteppingClock clock{0.5};
};

TEST_F(ProgressTest, ConsoleLinesOfNestedStages) {
    // Each clock reading advances 0.5 s, so every measured interval is 0.5 s
    // and an estimate is 0.5 x the steps left.
    testing::internal::CaptureStdout();
    Progress::begin("Parcheando juego", 10);
    Progress::update(1);
    Progress::begin("Duplicando iso", 0);
    Progress::update(0, 100);
    // A total of 0 keeps the 100 set before. The 0.5 s interval counts once per update however far
    // the position jumped, so 50 steps left give 25.00.
    Progress::update(50, 0, "info");
    Progress::begin("inner", 2);
    Progress::update(1);
    Progress::end();
    Progress::end();
    // -1 moves the position on by one, from 1 to 2. Eight steps are left at 0.5 s, hence 4.00: the
    // time spent in the nested stages does not count towards the outer stage's interval.
    Progress::update(-1);
    Progress::end();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "\nParcheando juego\r"
              "Parcheando juego: (1/10) : 0.00 \r"
              "\n  Duplicando iso\r"
              "  Duplicando iso: (0/100) : 0.00 \r"
              "  Duplicando iso: (50/100) : 25.00 : 'info' \r"
              "\n    inner\r"
              "    inner: (1/2) : 0.00 \r"
              "\nParcheando juego: (2/10) : 4.00 \r");
}

// The toolbox's lines on a terminal: a shorter line covers all of the
// longer one before it, so no end of an earlier file name stays behind.
TEST_F(ProgressTest, PaddedLinesCoverTheLongerLineBefore) {
    Progress::padLines = true;
    testing::internal::CaptureStdout();
    Progress::begin("Dumping", 3);
    // This name is 8 characters longer than F1.SLZ, so the next line ends in 8 extra spaces
    // besides its usual one.
    Progress::update(0, 0, "FIELD00-03.SB7");
    Progress::update(1, 0, "F1.SLZ");
    Progress::update(2, 0, "FIELD00-03.SB7");
    Progress::end();
    std::string out = testing::internal::GetCapturedStdout();
    // TearDown does not reset this switch, so it is cleared here, ahead of the check, to keep
    // padding out of later tests.
    Progress::padLines = false;
    EXPECT_EQ(out,
              "\nDumping\r"
              "Dumping: (0/3) : 0.00 : 'FIELD00-03.SB7' \r"
              "Dumping: (1/3) : 1.00 : 'F1.SLZ'         \r"
              "Dumping: (2/3) : 0.50 : 'FIELD00-03.SB7' \r");
}

TEST_F(ProgressTest, PositionsTotalsAndStatistics) {
    testing::internal::CaptureStdout();
    Progress::begin("s", 10);
    Progress::update(4);
    Progress::update(-1);
    EXPECT_EQ(Progress::current()->position, 5);
    EXPECT_EQ(Progress::current()->total, 10);
    // A positive total replaces the old one, while the 0 passed in the next update leaves it at
    // 100.
    Progress::update(6, 100);
    EXPECT_EQ(Progress::current()->total, 100);
    Progress::update(7, 0);
    EXPECT_EQ(Progress::current()->total, 100);
    // Every interval was 0.5 s, so the weighted mean stays 0.5.
    EXPECT_DOUBLE_EQ(static_cast<double>(Progress::current()->secondsPerStep), 0.5);
    EXPECT_EQ(Progress::current()->updates, 4);
    Progress::end();
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(Progress::current().has_value());

    // No stage open: ignored, with neither a console line nor a notification.
    int notified = 0;
    // TearDown closes leftover stages while the listener is still installed, and closing a stage
    // notifies it. A listener that captures locals therefore needs its stages closed before the
    // test returns.
    Progress::listener = [&](std::vector<ProgressEntry>, int) { ++notified; };
    testing::internal::CaptureStdout();
    Progress::update(3, 10, "info");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(notified, 0);
    EXPECT_TRUE(Progress::stages.empty());
}

TEST_F(ProgressTest, WeightedMeanFollowsRecentSpeed) {
    testing::internal::CaptureStdout();
    Progress::begin("s", 10);
    clock.step = 1;
    Progress::update(1);  // dt = 1 (opening at 0.5+... measured from lastTime)
    // Read back rather than written as a number, so the check depends on the averaging and not on
    // how the first interval is measured.
    long double first = Progress::current()->secondsPerStep;
    clock.step = 4;
    Progress::update(2);
    Progress::update(3);
    ProgressEntry e = *Progress::current();
    testing::internal::GetCapturedStdout();
    // Second sample: weight max(1, sqrt(1)) = 1; third: sqrt(2).
    long double second = (first * 1 + 1 * 4) / 2;
    // With a first sample of 1, the second gives (1 + 4) / 2 = 2.5 and the third (2.5 x 2 + 1.414
    // x 4) / 3.414, about 3.12. Later samples weigh more, so the mean moves towards the recent
    // speed.
    long double w = std::sqrt(2.0L);
    EXPECT_NEAR(static_cast<double>(e.secondsPerStep), static_cast<double>((second * 2 + w * 4) / (2 + w)), 1e-12);
    EXPECT_NEAR(static_cast<double>(e.sampleWeight), static_cast<double>(w), 1e-12);
}

TEST_F(ProgressTest, FirstUpdatePrintsZeroEstimateEvenPastTheTotal) {
    // Stages begun with total 0 and advanced by -1 sit past their total; with
    // no interval measured the estimate is 0, never "-0.00".
    testing::internal::CaptureStdout();
    Progress::begin("s", 0);
    Progress::update(-1);
    Progress::end();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\ns\rs: (1/0) : 0.00 \r");
}

TEST_F(ProgressTest, StageWithoutLabelIsSilentAndListenerGetsCopies) {
    std::vector<std::pair<size_t, int>> calls;
    Progress::listener = [&](std::vector<ProgressEntry> stages, int state) {
        calls.emplace_back(stages.size(), state);
        stages.clear();  // a copy: the run's stages are untouched
    };
    testing::internal::CaptureStdout();
    // Opening a stage without a label sends no notification, so the first recorded call already
    // sees two stages. The stage still counts as a level, which is why the nested label is
    // indented.
    Progress::begin();
    Progress::begin("label only", 0);
    Progress::notify(kProgressSucceeded);
    Progress::end();
    Progress::end();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n\n  label only\r");
    EXPECT_EQ(calls, (std::vector<std::pair<size_t, int>>{{2, 0}, {2, 1}, {1, 0}, {0, 0}}));
}

TEST_F(ProgressTest, ScopeClosesOnError) {
    testing::internal::CaptureStdout();
    try {
        // The scopes need names, since an unnamed temporary would close its stage at once.
        // Unwinding destroys them in reverse order, so inner closes before outer.
        ProgressScope outer("outer", 1);
        ProgressScope inner("inner", 1);
        throw Error("boom");
    } catch (const Error&) {
    }
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Progress::stages.empty());
}

TEST(Cancellation, CheckCancelAndRestart) {
    startRun();
    EXPECT_NO_THROW(checkCancel());
    EXPECT_FALSE(runStopped);
    // A request does not interrupt anything by itself; the work stops at its next checkCancel,
    // which throws an error marked silent.
    requestCancel();
    try {
        checkCancel();
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_TRUE(e.silent());
    }
    EXPECT_TRUE(runStopped);
    // Starting a run clears both flags, so an earlier cancellation cannot stop the new run.
    startRun();
    EXPECT_FALSE(cancelRequested);
    EXPECT_FALSE(runStopped);
}

TEST(RunClock, ElapsedSecondsFromRunStart) {
    long double now = 100;
    setRunClock([&] { return now; });
    startRun();
    // 100 and 103.25 are exact in binary, so the difference can be compared without a tolerance.
    now = 103.25L;
    EXPECT_EQ(elapsedSeconds(), 3.25L);
    setRunClock({});
    EXPECT_GT(runClock(), 0);
}

TEST(ActionLog, TruncatedAtFirstUseWithCrLfLines) {
    test::TempDir dir(true);
    std::filesystem::create_directory("logs");
    test::writeFile("logs/action.log", std::string("old run\r\n"));
    // The first call drops the old content and the second appends to what the first wrote.
    FS::actionLog("RangeList", 0, "16:32");
    FS::actionLog("process_ptr_recalc", 3, "detail");
    EXPECT_EQ(test::readText("logs/action.log"), "RangeList(0):16:32\r\nprocess_ptr_recalc(3):detail\r\n");
}

TEST(LogLine, WritesTextAndNewline) {
    testing::internal::CaptureStdout();
    logLine("realopen");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "realopen\n");
}

}  // namespace
}  // namespace quorvex
