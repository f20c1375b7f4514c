/*
 * Makes damaged copies of a good file and checks how a reader refuses them.
 */
#include "support/damaged_file.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/error_of.h"
#include "util/vfs/stream.h"

namespace quorvex::test {

// Takes the bytes by value, so the caller's good file stays intact for the next damage.
std::vector<uint8_t> withU32(std::vector<uint8_t> bytes, size_t offset, uint32_t value) {
    if (offset + 4 > bytes.size()) throw std::out_of_range("field beyond the file");
    storeU32(bytes.data() + offset, value);
    return bytes;
}

void expectRefused(const std::vector<DamagedFile>& files,
                   const std::function<void(const std::vector<uint8_t>&)>& open) {
    for (const DamagedFile& file : files) {
        const std::string error = errorOf([&] { open(file.bytes); });
        // Only the message's start is compared, and a mismatch does not stop the remaining files.
        EXPECT_EQ(error.substr(0, file.message.size()), file.message) << file.what << ": " << error;
    }
}

}  // namespace quorvex::test
