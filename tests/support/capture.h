// What an action writes to standard output, for tests of the system's
// console lines.
#pragma once

#include <functional>
#include <string>

namespace quorvex::test {

// Standard output written while `action` runs; an error the action raises
// passes through once the capture has ended.
std::string stdoutOf(const std::function<void()>& action);

}  // namespace quorvex::test
