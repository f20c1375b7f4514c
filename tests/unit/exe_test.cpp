// The spine of the executable job: the distribution mark's scrambling.
// The whole job runs on the sample game in the e2e tests.
#include "jobs/exe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// "distributed.to:" scrambled by hand, byte by byte: b becomes
// ((NOT b) + 0x5B) XOR 0xC6, that is (0x5A - b) XOR 0xC6 in 8 bits. "d" is
// 0x64: (0x5A - 0x64) = 0xF6, XOR 0xC6 = 0x30; "." is 0x2E: 0x2C, XOR 0xC6
// = 0xEA.
const Bytes kScrambledPrefix{0x30, 0x37, 0x21, 0x20, 0x2E, 0x37, 0x3E, 0x23, 0x20, 0x33, 0x30, 0xEA, 0x20, 0x2D, 0xE6};

TEST(ExeDistributionMark, ScrambledAndTerminated) {
    // An empty recipient still gives the scrambled prefix and the
    // terminator, 16 bytes.
    Bytes empty = kScrambledPrefix;
    empty.push_back(0);
    EXPECT_EQ(exe::distributionMark({}), empty);

    // "Ana Pérez\n": A n a, a space, P, the two bytes of "é" (C3 A9), r e z
    // and the line feed.
    Bytes named = kScrambledPrefix;
    named.insert(named.end(), {0xDF, 0x2A, 0x3F, 0xFC, 0xCC, 0x51, 0x77, 0x2E, 0x33, 0x26, 0x96, 0x00});
    EXPECT_EQ(exe::distributionMark(bytesOf("Ana Pérez\n")), named);
}

}  // namespace
}  // namespace quorvex
