// The spine of the executable job: the distribution mark's scrambling.
// The whole job runs on the sample game in the e2e tests.
#include "jobs/exe.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvex {
namespace {

// The inverse of the scrambling, b = NOT((s XOR K2) - K1).
std::string unscramble(const std::vector<uint8_t>& mark) {
    std::string text;
    for (uint8_t s : mark)
        text.push_back(static_cast<char>(~static_cast<uint8_t>((s ^ exe::kMarkXor) - exe::kMarkAdd)));
    return text;
}

TEST(ExeDistributionMark, ScrambledAndTerminated) {
    const std::vector<std::pair<std::string, size_t>> cases{{"", 16}, {"Ana Pérez <ana@example.org>\n", 16 + 29}};
    for (const auto& [recipient, size] : cases) {
        std::vector<uint8_t> mark = exe::distributionMark(std::vector<uint8_t>(recipient.begin(), recipient.end()));
        ASSERT_EQ(mark.size(), size) << recipient;
        EXPECT_EQ(mark.back(), 0);
        mark.pop_back();
        EXPECT_EQ(unscramble(mark), "distributed.to:" + recipient);
        // Scrambled: the text itself does not appear.
        EXPECT_EQ(std::string(mark.begin(), mark.end()).find("distributed"), std::string::npos);
    }
}

}  // namespace
}  // namespace quorvex
