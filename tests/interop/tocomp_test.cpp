// The codec against a second implementation in Python, written separately
// from the same format description: both encoders must choose the same
// tokens byte for byte, and each decoder must read the other's bodies.
#include "util/tocomp.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/run.h"
#include "support/temp_dir.h"
#include "util/error.h"

namespace quorvex {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes sampleOf(int kind, size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out;
    if (kind == 4) {
        // A run, then 17 other bytes: at the start the unread input (after a
        // lookahead of 17) is exactly as long as the run.
        out.assign(n > 17 ? n - 17 : 0, 0x2A);
        for (uint8_t c = 'a'; out.size() < n; ++c) out.push_back(c);
        return out;
    }
    static const std::string words[] = {"Orrathel ", "<SPEECH*>", "espada ", "la ", "\\n", "<PAGE>", "ven "};
    while (out.size() < n) {
        switch (kind) {
            case 0:  // random bytes
                out.push_back(static_cast<uint8_t>(rng()));
                break;
            case 1: {  // text
                const std::string& word = words[rng() % std::size(words)];
                out.insert(out.end(), word.begin(), word.end());
                break;
            }
            case 2:  // runs of every length around the token limits
                out.insert(out.end(), rng() % 300, static_cast<uint8_t>(rng() % 3));
                break;
            default:  // small values, as in tables
                out.push_back(static_cast<uint8_t>(rng() % 4 ? rng() % 8 : rng()));
                break;
        }
    }
    out.resize(n);
    return out;
}

TEST(TocompReference, SameBodiesBothWays) {
    if (!test::haveProgram("python3")) GTEST_SKIP() << "python3 not installed";
    test::TempDir dir;
    const std::string script = std::string(QUORVEX_SOURCE_DIR) + "/tests/interop/tocomp_reference.py";
    const size_t sizes[] = {1, 2, 3, 4, 5, 17, 18, 19, 20, 21, 36, 40, 100, 275, 293, 600, 4100, 9000};
    for (int type : {1, 3}) {
        std::vector<Bytes> inputs;
        std::vector<std::string> encodeArgs = {"python3", script, "encode", std::to_string(type)};
        std::vector<std::string> decodeArgs = {"python3", script, "decode", std::to_string(type)};
        for (int kind = 0; kind < 5; ++kind) {
            for (size_t n : sizes) {
                const std::string stem = (dir / (std::to_string(inputs.size()))).string();
                inputs.push_back(sampleOf(kind, n, static_cast<uint32_t>(n * 4 + kind)));
                test::writeFile(stem + ".in", inputs.back());
                const Bytes packed = tocomp::compress(inputs.back(), type);
                test::writeFile(stem + ".body", Bytes(packed.begin() + tocomp::kHeaderSize, packed.end()));
                encodeArgs.insert(encodeArgs.end(), {stem + ".in", stem + ".ref"});
                decodeArgs.insert(decodeArgs.end(), {stem + ".body", stem + ".out"});
            }
        }
        test::runOk(encodeArgs);
        test::runOk(decodeArgs);
        for (size_t i = 0; i < inputs.size(); ++i) {
            const std::string stem = (dir / std::to_string(i)).string();
            const Bytes body = test::readFile(stem + ".body");
            const Bytes reference = test::readFile(stem + ".ref");
            EXPECT_EQ(body, reference) << "type " << type << " input " << i << " of " << inputs[i].size() << " bytes";
            EXPECT_EQ(test::readFile(stem + ".out"), inputs[i]) << "type " << type << " input " << i;
            // Our decoder reads the reference's body as well.
            Bytes file(tocomp::kHeaderSize);
            file[0] = static_cast<uint8_t>(type);
            storeU32(&file[1], static_cast<uint32_t>(reference.size()));
            storeU32(&file[5], static_cast<uint32_t>(inputs[i].size()));
            file.insert(file.end(), reference.begin(), reference.end());
            EXPECT_EQ(tocomp::decompress(file), inputs[i]) << "type " << type << " input " << i;
        }
    }
}

// Bodies of random bytes, no encoder's choice: references anywhere in the
// window, reaching into its initial content and overlapping the bytes they
// produce, runs of every length. Both decoders must produce the same bytes.
TEST(TocompReference, RandomBodiesDecodeAlike) {
    if (!test::haveProgram("python3")) GTEST_SKIP() << "python3 not installed";
    test::TempDir dir;
    const std::string script = std::string(QUORVEX_SOURCE_DIR) + "/tests/interop/tocomp_reference.py";
    std::mt19937 rng(14);
    for (int type : {1, 3}) {
        std::vector<std::string> decodeArgs = {"python3", script, "decode", std::to_string(type)};
        std::vector<Bytes> bodies;
        for (int i = 0; i < 100; ++i) {
            Bytes body(1 + rng() % 3000);
            for (uint8_t& b : body) b = static_cast<uint8_t>(rng());
            const std::string stem = (dir / strprintf("%d_%d", type, i)).string();
            test::writeFile(stem + ".body", body);
            decodeArgs.insert(decodeArgs.end(), {stem + ".body", stem + ".out"});
            bodies.push_back(std::move(body));
        }
        test::runOk(decodeArgs);
        for (size_t i = 0; i < bodies.size(); ++i) {
            const Bytes reference = test::readFile((dir / strprintf("%d_%zu.out", type, i)).string());
            Bytes file(tocomp::kHeaderSize);
            file[0] = static_cast<uint8_t>(type);
            storeU32(&file[1], static_cast<uint32_t>(bodies[i].size()));
            storeU32(&file[5], static_cast<uint32_t>(reference.size()));
            file.insert(file.end(), bodies[i].begin(), bodies[i].end());
            EXPECT_EQ(tocomp::decompress(file), reference) << "type " << type << " body " << i;
        }
    }
}

}  // namespace
}  // namespace quorvex
