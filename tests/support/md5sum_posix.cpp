/*
 * Gets a file's MD5 from the md5sum program, whose output begins with the 32 hex digits.
 */
#include <stdexcept>

#include "support/game_image.h"
#include "support/run.h"

namespace quorvex::test {

std::string md5sumOf(const std::filesystem::path& file) {
    RunResult r = run({"md5sum", "-b", file.string()});
    if (r.exitCode != 0 || r.out.size() < 32) throw std::runtime_error("md5sum failed: " + r.err);
    return r.out.substr(0, 32);
}

}  // namespace quorvex::test
