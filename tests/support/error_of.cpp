/*
 * Turns an Error into its message; exceptions of other types pass through to the caller.
 */
#include "support/error_of.h"

#include "util/error.h"

namespace quorvex::test {

std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& error) {
        return error.what();
    }
    return "(no error)";
}

}  // namespace quorvex::test
