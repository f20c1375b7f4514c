// The message of the system error an action raises, for comparing error
// texts in tests; "(no error)" when it raises none.
#pragma once

#include <functional>
#include <string>

namespace quorvex::test {

std::string errorOf(const std::function<void()>& action);

}  // namespace quorvex::test
