/*
 * Runs an action under gtest's stdout capture, and ends the capture before rethrowing so that
 * later output is not swallowed.
 */
#include "support/capture.h"

#include <gtest/gtest.h>

namespace quorvex::test {

std::string stdoutOf(const std::function<void()>& action) {
    testing::internal::CaptureStdout();
    try {
        action();
    } catch (...) {
        testing::internal::GetCapturedStdout();
        throw;
    }
    return testing::internal::GetCapturedStdout();
}

}  // namespace quorvex::test
