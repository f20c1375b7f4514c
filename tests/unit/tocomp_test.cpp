#include "util/tocomp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/error_of.h"
#include "util/error.h"
#include "util/vfs/memory_stream.h"

namespace quorvex::tocomp {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes hex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

Bytes repeat(uint8_t byte, size_t count) { return Bytes(count, byte); }

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes letters(char first, char last) {
    Bytes out;
    for (char c = first; c <= last; ++c) out.push_back(static_cast<uint8_t>(c));
    return out;
}

// A compressed file: the header, then the body.
Bytes file(int type, uint32_t bodySize, uint32_t decompressedSize, const Bytes& body) {
    Bytes out(kHeaderSize);
    out[0] = static_cast<uint8_t>(type);
    storeU32(&out[1], bodySize);
    storeU32(&out[5], decompressedSize);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes file(int type, uint32_t decompressedSize, const Bytes& body) {
    return file(type, static_cast<uint32_t>(body.size()), decompressedSize, body);
}

using test::errorOf;

// The tokens of a body, read the way the game's decoder reads them.
struct Token {
    enum Kind { Literal, Reference, Run } kind;
    int length;
    int position;  // references
    uint8_t byte;  // literals and runs
};

std::vector<Token> tokensOf(int type, std::span<const uint8_t> body) {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < body.size()) {
        const uint8_t flags = body[i++];
        for (int bit = 0; bit < 8 && i < body.size(); ++bit) {
            if (flags & (1 << bit)) {
                tokens.push_back({Token::Literal, 1, 0, body[i++]});
                continue;
            }
            if (i + 2 > body.size()) return tokens;
            const int b0 = body[i], b1 = body[i + 1];
            i += 2;
            if (type == 3 && (b1 & 0x0F) == 0x0F) {
                if ((b1 >> 4) == 0) {
                    if (i == body.size()) return tokens;
                    tokens.push_back({Token::Run, b0 + 19, 0, body[i++]});
                } else {
                    tokens.push_back({Token::Run, (b1 >> 4) + 3, 0, static_cast<uint8_t>(b0)});
                }
            } else {
                tokens.push_back({Token::Reference, (b1 & 0x0F) + 3, b0 | ((b1 & 0xF0) << 4), 0});
            }
        }
    }
    return tokens;
}

std::span<const uint8_t> bodyOf(const Bytes& packed) { return std::span<const uint8_t>(packed).subspan(kHeaderSize); }

// Kinds of data the game's files hold, in any length.
Bytes randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

Bytes scriptText(size_t n, uint32_t seed) {
    static const char* const words[] = {"the ",    "Orrathel ", "sword ",     "<SPEECH*>", "you ",   "must ",
                                        "return ", "to ",       "the castle", ".\\n",      "<PAGE>", "Yes",
                                        "No",      "?\n",       "<0B:03>",    "Hmm... ",   "Lady ",  "Ilse "};
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < n) {
        const char* word = words[rng() % std::size(words)];
        out.insert(out.end(), word, word + std::char_traits<char>::length(word));
    }
    out.resize(n);
    return out;
}

Bytes runHeavy(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < n) {
        const size_t length = rng() % 4 == 0 ? rng() % 600 : rng() % 8;
        out.insert(out.end(), length, static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng()));
    }
    out.resize(n);
    return out;
}

// Hand-worked encodings. Notation: the text buffer starts as the initial
// window, the first F input bytes go to position r = 4096 - F (0xFEF for
// type 3, 0xFEE for type 1), and the positions r-1 .. r-F are in the match
// tree before r; "unread" is what is left of the input after the lookahead.
struct HandCase {
    const char* name;
    int type;
    Bytes input;
    Bytes body;
};

class HandEncoding : public ::testing::TestWithParam<HandCase> {};

TEST_P(HandEncoding, EncodesToTheWorkedBytes) {
    const HandCase& c = GetParam();
    const Bytes packed = compress(c.input, c.type);
    EXPECT_EQ(packed, file(c.type, static_cast<uint32_t>(c.input.size()), c.body));
    EXPECT_EQ(decompress(packed), c.input);
}

INSTANTIATE_TEST_SUITE_P(
    Tocomp, HandEncoding,
    ::testing::Values(
        // One byte: no match, unread 0 <= match 0 makes the match -1, so a
        // literal; the group holds one token.
        HandCase{"OneByte", 3, hex("41"), hex("01 41")},
        // AAAA: run 4 wins over match 0, but unread 0 <= 4 shortens the run
        // to 3, which no longer wins; the match is 0, so a literal. Each
        // later step finds the remaining A's (match 3, 2, 1) and shortens
        // it by one: four literals.
        HandCase{"FourEqualBytesAtTheEnd", 3, hex("41414141"), hex("0F 41 41 41 41")},
        // 20 zeros, type 3: match 17 at 0xFDE (the zeros before r), run 20
        // wins; unread 3 <= 20 makes it a long run of 19 (00 0F 00). The
        // last zero: run 1, match cut to the lookahead of 1, literal.
        HandCase{"TwentyZerosType3", 3, repeat(0, 20), hex("02 00 0F 00 00")},
        // 20 zeros, type 1: no runs; match 18 at 0xFDC (the last of the
        // equal keys inserted, each replacing the one before), unread 2
        // shortens it to 17: DC FE. Three zeros left with a lookahead of 3,
        // 2, 1: each match is cut and shortened below 3, literals.
        HandCase{"TwentyZerosType1", 1, repeat(0, 20), hex("0E DC FE 00 00 00")},
        // 40 zeros, type 1: 18 at 0xFDC (unread 22), then 17 at 0xFFF (the
        // 18 found is shortened, unread 4). With 5 bytes left the key runs
        // into the initial window copy at 0x016 (value 2): every node of
        // the right chain under 4 matches 5, 4 is found first; shortened to
        // 4 (04 01), then one literal.
        HandCase{"FortyZerosType1", 1, repeat(0, 40), hex("08 DC FF FF FE 04 01 00")},
        // 300 A's then B: long run 274 (unread 284 > 274), then run 26 at
        // cur 274 with unread 10 <= 26, so 25 (06 0F 41); the last A and B
        // are literals.
        HandCase{"RunOf300ThenOneByte", 3, concat({repeat('A', 300), hex("42")}), hex("0C FF 0F 41 06 0F 41 41 42")},
        // abc x4: three literals; at the second "a" the tree holds 0xFEF
        // with a match of 9 (up to the zeros after the input), shortened to
        // 8 (EF F5); the last "c" a literal.
        HandCase{"RepeatedPhraseType3", 3, hex("616263616263616263616263"), hex("17 61 62 63 EF F5 63")},
        // Same in type 1, where the first byte sits at 0xFEE.
        HandCase{"RepeatedPhraseType1", 1, hex("616263616263616263616263"), hex("17 61 62 63 EE F5 63")},
        // 00 00 00 then A..R: run 3 does not win; the zeros at 0xFEE (initial
        // window) continue into the input zeros for a match of 3, unread 4
        // keeps it: EE F0. Then 18 distinct letters as literals.
        HandCase{"ZerosReferTheInitialWindow", 3, concat({repeat(0, 3), letters('A', 'R')}),
                 hex("FE EE F0 41 42 43 44 45 46 47 FF 48 49 4A 4B 4C 4D 4E 4F 07 50 51 52")},
        // Z x6 then A..R: run 6 wins over match 0, unread 7 > 6: short run
        // 5A 3F. Then 18 literals.
        HandCase{"ShortRun", 3, concat({repeat('Z', 6), letters('A', 'R')}),
                 hex("FE 5A 3F 41 42 43 44 45 46 47 FF 48 49 4A 4B 4C 4D 4E 4F 07 50 51 52")},
        // The shortening at its boundary: unread equal to the run. 20 A's
        // then B..R: the lookahead holds 17 bytes, so unread is 20, the run
        // 20 (the tree of A is empty, match 0); 20 <= 20 makes it a long
        // run of 19 (00 0F 41). The last A: match 1 (an A followed by A),
        // unread 1 <= 1, a literal; then 17 literals.
        HandCase{"RunAsLongAsTheUnreadInputIsShortened", 3, concat({repeat('A', 20), letters('B', 'R')}),
                 hex("FE 00 0F 41 41 42 43 44 45 46 47 FF 48 49 4A 4B 4C 4D 4E 4F 07 50 51 52")},
        // The same for a reference: A..J twice, then K..Z 0 1 (38 bytes).
        // Ten literals; at the second A the lookahead holds bytes 10-27,
        // the match with 0xFEE is 10 (the first J is followed by A, the
        // second by K) and unread is 38 - 28 = 10; 10 <= 10 makes it 9
        // (EE F6). The second J: match 1, unread 1, a literal; then 18
        // literals.
        HandCase{"MatchAsLongAsTheUnreadInputIsShortened", 1,
                 concat({letters('A', 'J'), letters('A', 'Z'), hex("30 31")}),
                 hex("FF 41 42 43 44 45 46 47 48 FB 49 4A EE F6 4A 4B 4C 4D 4E FF 4F 50 51 52 53 54 55 56 "
                     "3F 57 58 59 5A 30 31")}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(Tocomp, EmptyInputIsAHeaderOnly) {
    const Bytes packed = compress({}, 3);
    EXPECT_EQ(packed, hex("03 00000000 00000000"));
    EXPECT_TRUE(decompress(packed).empty());
    EXPECT_EQ(compress({}, 1), hex("01 00000000 00000000"));
}

TEST(Tocomp, RunOf300WithMoreInputFollowing) {
    Bytes input = concat({repeat(0x5C, 300), randomBytes(200, 7)});
    input[300] = 0x11;  // the run ends at 300 exactly
    const Bytes packed = compress(input, 3);
    const std::vector<Token> tokens = tokensOf(3, bodyOf(packed));
    ASSERT_GE(tokens.size(), 2u);
    EXPECT_EQ(packed[kHeaderSize] & 0x03, 0);  // two non-literal tokens
    EXPECT_EQ(Bytes(packed.begin() + kHeaderSize + 1, packed.begin() + kHeaderSize + 7), hex("FF 0F 5C 07 0F 5C"));
    EXPECT_EQ(decompress(packed), input);
}

TEST(Tocomp, Type3ReferencesAreAtMost17Bytes) {
    // A text that repeats long phrases gives many full-length references.
    Bytes phrase = scriptText(64, 3);
    Bytes input;
    for (int i = 0; i < 50; ++i) {
        input.insert(input.end(), phrase.begin(), phrase.end());
        input.push_back(static_cast<uint8_t>(i));
    }
    for (int type : {1, 3}) {
        const Bytes packed = compress(input, type);
        int longest = 0;
        for (const Token& token : tokensOf(type, bodyOf(packed))) {
            if (token.kind == Token::Reference) longest = std::max(longest, token.length);
        }
        // Type 1 uses nibble 15 for 18-byte references; type 3 never does,
        // as the same pair would decode as a run there.
        EXPECT_EQ(longest, maxMatchLength(type)) << "type " << type;
        EXPECT_EQ(decompress(packed), input);
    }
}

// Decoding of bodies written by hand, one per token kind.
struct DecodeCase {
    const char* name;
    int type;
    Bytes body;
    Bytes output;
};

class HandDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(HandDecoding, DecodesToTheExpectedBytes) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(decompress(file(c.type, static_cast<uint32_t>(c.output.size()), c.body)), c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Tocomp, HandDecoding,
    ::testing::Values(
        DecodeCase{"Literals", 3, hex("FF 61 62 63 64 65 66 67 68 03 69 6A"), hex("6162636465666768696A")},
        // Three literals at 0xFEE, then 0xFEE with nibble 15: 18 bytes.
        DecodeCase{"LongestReferenceType1", 1, hex("07 61 62 63 EE FF"),
                   concat({hex("616263"), hex("616263616263616263616263616263616263")})},
        // The same bytes in type 3: nibble 15 is a short run of 0xEE, 18 long.
        DecodeCase{"SameBytesAreARunInType3", 3, hex("07 61 62 63 EE FF"), concat({hex("616263"), repeat(0xEE, 18)})},
        // A literal at 0xFEF copied over itself: the copy overlaps its output.
        DecodeCase{"OverlappingReference", 3, hex("01 78 EF F2"), repeat('x', 6)},
        DecodeCase{"LongestReferenceType3", 3, hex("01 78 EF FE"), repeat('x', 18)},
        DecodeCase{"ShortRunOf4", 3, hex("00 41 1F"), repeat('A', 4)},
        DecodeCase{"LongRunOf19", 3, hex("00 00 0F 41"), repeat('A', 19)},
        DecodeCase{"LongRunOf274", 3, hex("00 FF 0F 00"), repeat(0, 274)},
        // Run bytes enter the window too: 4 A's, a B, then 0xFEF for 6.
        DecodeCase{"RunBytesEnterTheWindow", 3, hex("02 41 1F 42 EF F3"), hex("4141414142 414141414241")},
        // The initial window: 0x000 holds v,00 four times per value v,
        // 0x800 holds v,FF,v,FF,v,FF,v, 0xF00 on is zero.
        DecodeCase{"InitialWindowPairs", 3, hex("00 08 05 F8 73"), hex("0100010001000100 FF00FF00FF00")},
        DecodeCase{"InitialWindowTriples", 1, hex("00 00 84 F9 E4"), hex("00FF00FF00FF00 FFFFFFFFFFFFFF")},
        // 0xFFF and on wraps to 0x000: 00, then 00 x8, then 01.
        DecodeCase{"ReferenceWrapsAroundTheWindow", 3, hex("00 FF F7"), hex("00 0000000000000000 01")},
        DecodeCase{"ZerosBeforeAnyOutput", 3, hex("00 00 FE"), repeat(0, 17)},
        // A run whose last byte ends the body, into a file that declares no
        // output at all: nothing is produced and nothing is written.
        DecodeCase{"ShortRunIntoNoOutput", 3, hex("00 41 1F"), {}},
        DecodeCase{"LongRunIntoNoOutput", 3, hex("00 00 0F 41"), {}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(Tocomp, BodyEndsAnywhereInAToken) {
    // Unused flag bits, a reference without its second byte, a long run
    // without its fill byte, a lone flag byte: all normal ends.
    EXPECT_EQ(decompress(file(3, 1, hex("01 41"))), hex("41"));
    EXPECT_EQ(decompress(file(3, 1, hex("01 41 EF"))), hex("41"));
    EXPECT_EQ(decompress(file(3, 1, hex("01 41 00 0F"))), hex("41"));
    EXPECT_EQ(decompress(file(1, 0, hex("FF"))), Bytes{});
    EXPECT_EQ(decompress(file(3, 2, hex("03 41 42 FF"))), hex("4142"));
}

TEST(Tocomp, MissingOutputStaysZero) {
    EXPECT_EQ(decompress(file(3, 5, hex("01 41"))), hex("41 00 00 00 00"));
    EXPECT_EQ(decompress(file(1, 3, {})), hex("00 00 00"));
}

TEST(Tocomp, OutputBeyondTheDeclaredSize) {
    // The excess in the very last token is cut off silently...
    EXPECT_EQ(decompress(file(3, 1, hex("03 41 42"))), hex("41"));
    EXPECT_EQ(decompress(file(3, 2, hex("00 00 0F 41"))), hex("4141"));
    EXPECT_EQ(decompress(file(1, 4, hex("01 78 EE F2"))), repeat('x', 4));
    // ...but bytes left over once the output is full are bad input.
    EXPECT_EQ(errorOf([] { decompress(file(3, 1, hex("07 41 42 43"))); }), "ERROR_BAD_INPUT");
    EXPECT_EQ(errorOf([] { decompress(file(3, 0, hex("01 41 00"))); }), "ERROR_BAD_INPUT");
    EXPECT_EQ(errorOf([] { decompress(file(3, 3, hex("00 41 1F 00"))); }), "ERROR_BAD_INPUT");
}

TEST(Tocomp, BytesAfterTheBodyAreIgnored) {
    Bytes packed = compress(scriptText(500, 1), 3);
    packed.insert(packed.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    EXPECT_EQ(decompress(packed), scriptText(500, 1));
}

TEST(Tocomp, HeaderErrors) {
    for (int type : {0, 2, 4, 0xFF}) {
        EXPECT_EQ(errorOf([&] { decompress(file(type, 1, hex("01 41"))); }), "ERROR_UNKNOWN_VERSION") << type;
    }
    const std::string insufficient = "Insufficient data for decompressing";
    EXPECT_EQ(errorOf([] { decompress(file(3, 3, 1, hex("01 41"))); }), insufficient);
    EXPECT_EQ(errorOf([] { decompress(file(3, 0xFFFFFFFF, 1, hex("01 41"))); }), insufficient);
    EXPECT_EQ(errorOf([] { decompress(hex("03 00000000 000000")); }), insufficient);
    EXPECT_EQ(errorOf([] { decompress({}); }), insufficient);
    // The size check comes first, then the type.
    EXPECT_EQ(errorOf([] { decompress(file(2, 5, 1, hex("01 41"))); }), insufficient);
    EXPECT_EQ(errorOf([] { compress(hex("41"), 2); }), "ERROR_UNKNOWN_VERSION");
}

TEST(Tocomp, RaiseOnErrorNamesEveryCode) {
    EXPECT_NO_THROW(raiseOnError(0));
    const std::pair<int, const char*> table[] = {
        {-1, "ERROR_FILE_IN"},         {-2, "ERROR_FILE_OUT"},       {-3, "ERROR_MALLOC"},  {-4, "ERROR_BAD_INPUT"},
        {-5, "ERROR_UNKNOWN_VERSION"}, {-6, "ERROR_FILES_MISMATCH"}, {-7, "Unknown error"}, {1, "Unknown error"},
    };
    for (const auto& [code, message] : table) EXPECT_EQ(errorOf([&] { raiseOnError(code); }), message) << code;
}

TEST(Tocomp, CodecReportsAFullOutputBuffer) {
    const Bytes input = scriptText(3000, 5);
    for (int type : {1, 3}) {
        Bytes body(input.size() * 2);
        size_t written = 0;
        ASSERT_EQ(encodeBody(type, input, body, written), kOk);
        // Exactly enough room succeeds with the same bytes; one less fails.
        Bytes exact(written);
        size_t again = 0;
        EXPECT_EQ(encodeBody(type, input, exact, again), kOk);
        EXPECT_EQ(again, written);
        EXPECT_TRUE(std::equal(exact.begin(), exact.end(), body.begin()));
        Bytes tooSmall(written - 1);
        EXPECT_EQ(encodeBody(type, input, tooSmall, again), ERROR_BAD_INPUT);

        Bytes output(input.size());
        size_t produced = 0;
        EXPECT_EQ(decodeBody(type, exact, output, produced), kOk);
        EXPECT_EQ(produced, input.size());
        EXPECT_EQ(output, input);
    }
    size_t n = 0;
    Bytes buffer(16);
    EXPECT_EQ(encodeBody(2, hex("41"), buffer, n), ERROR_UNKNOWN_VERSION);
    EXPECT_EQ(decodeBody(0, hex("01 41"), buffer, n), ERROR_UNKNOWN_VERSION);
}

TEST(Tocomp, InitialWindowLayout) {
    const auto& w = initialWindow();
    for (int v = 0; v < 256; ++v) {
        for (int k = 0; k < 8; ++k) EXPECT_EQ(w[8 * v + k], k % 2 ? 0 : v);
        for (int k = 0; k < 7; ++k) EXPECT_EQ(w[0x800 + 7 * v + k], k % 2 ? 0xFF : v);
        EXPECT_EQ(w[0xF00 + v], 0);
    }
}

// Round trips of every kind of data, in many sizes, for both types.
TEST(Tocomp, RoundTrips) {
    std::vector<size_t> sizes;
    for (size_t n = 0; n <= 80; ++n) sizes.push_back(n);
    for (size_t n : {255, 256, 273, 274, 275, 291, 1000, 4078, 4079, 4095, 4096, 4097, 8191, 20000, 65536, 200000})
        sizes.push_back(n);
    using Generator = Bytes (*)(size_t, uint32_t);
    const std::pair<const char*, Generator> kinds[] = {
        {"random", randomBytes},
        {"text", scriptText},
        {"runs", runHeavy},
        {"zeros", [](size_t n, uint32_t) { return Bytes(n); }},
    };
    for (int type : {1, 3}) {
        for (const auto& [kind, generate] : kinds) {
            for (size_t n : sizes) {
                const Bytes input = generate(n, static_cast<uint32_t>(n * 31 + type));
                const Bytes packed = compress(input, type);
                ASSERT_EQ(packed[0], type);
                ASSERT_EQ(loadU32(&packed[1]), packed.size() - kHeaderSize);
                ASSERT_EQ(loadU32(&packed[5]), n);
                ASSERT_EQ(decompress(packed), input) << kind << " n=" << n << " type " << type;
            }
        }
    }
}

TEST(Tocomp, CompressesTheDataItIsMadeFor) {
    const Bytes zeros(1 << 20);
    // Long runs: 3 bytes (and an eighth of a flag byte) per 274 bytes.
    EXPECT_LT(compress(zeros, 3).size(), zeros.size() / 80);
    EXPECT_LT(compress(zeros, 1).size(), zeros.size() / 7);
    const Bytes text = scriptText(100000, 9);
    EXPECT_LT(compress(text, 3).size(), text.size() / 2);
    // Incompressible data costs one flag byte per eight.
    const Bytes noise = randomBytes(80000, 2);
    EXPECT_LE(compress(noise, 3).size(), kHeaderSize + noise.size() + noise.size() / 8 + 1);
}

TEST(Tocomp, StreamOperationsTakeTheWholeStream) {
    const Bytes input = scriptText(5000, 4);
    MemoryStream plain(input);
    plain.setPosition(1234);
    const Bytes packed = compressStream(plain, 3);
    EXPECT_EQ(packed, compress(input, 3));
    EXPECT_EQ(plain.position(), 0u);

    MemoryStream stored(packed);
    stored.setPosition(77);
    EXPECT_EQ(decompressStream(stored), input);
    EXPECT_EQ(stored.position(), 0u);

    stored.setPosition(5);
    auto memory = decompressToMemory(stored);
    EXPECT_EQ(memory->position(), 0u);
    EXPECT_EQ(Bytes(memory->data().begin(), memory->data().end()), input);
    EXPECT_EQ(compressStream(*memory, 1), compress(input, 1));
}

// A stream that says it holds more than it can deliver.
class ShortStream : public MemoryStream {
public:
    using MemoryStream::MemoryStream;
    uint64_t size() override { return MemoryStream::size() + 10; }
};

TEST(Tocomp, StreamOperationsFailCleanly) {
    ShortStream cut(compress(hex("41424344"), 3));
    EXPECT_EQ(errorOf([&] { decompressStream(cut); }).rfind("Read error", 0), 0u);

    MemoryStream bad(file(2, 1, hex("01 41")));
    bad.setPosition(3);
    EXPECT_EQ(errorOf([&] { decompressStream(bad); }), "ERROR_UNKNOWN_VERSION");
    EXPECT_EQ(bad.position(), 0u);
    MemoryStream shortFile(hex("03 0100"));
    EXPECT_EQ(errorOf([&] { decompressToMemory(shortFile); }), "Insufficient data for decompressing");
}

TEST(Tocomp, WriteCompressedAtThePosition) {
    const Bytes input = runHeavy(3000, 8);
    MemoryStream out;
    out.writeText("HEAD");
    tocomp::writeCompressed(out, input);
    out.writeText("TAIL");
    const Bytes expected = concat({hex("48454144"), compress(input, 3), hex("5441494C")});
    EXPECT_EQ(Bytes(out.data().begin(), out.data().end()), expected);
}

}  // namespace
}  // namespace quorvex::tocomp
