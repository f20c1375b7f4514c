/*
 * Tests the game's text format and the file helpers around it. StringEncoder::decode turns game
 * bytes into text with tags plus a list of parameters, and encode needs both to restore the bytes,
 * so many cases go through the two in turn. The later parts cover pointer texts, splitting, number
 * parsing, line reading, pointer tables and the openers of the work area. The WorkArea cases set
 * global trees in FS and have to release them again; the others build their input in memory.
 */
#include "util/tocommon/formats/text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "support/error_of.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/tocommon/formats/files.h"
#include "util/tocommon/run/work_area.h"
#include "util/vfs/directory.h"
#include "util/vfs/memory_stream.h"
#include "util/vfs/window_stream.h"

namespace quorvex {
namespace {

using Bytes = std::vector<uint8_t>;
using PARAM = StringEncoder::PARAM;

MemoryStream streamOf(const Bytes& bytes) { return MemoryStream(bytes); }

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

using test::errorOf;

// 41 42 08 28 00 00 00 0C 43 00: "AB", the speech code with parameter 40, a
// page break, "C", the terminator.
const Bytes kSample = {0x41, 0x42, 0x08, 0x28, 0x00, 0x00, 0x00, 0x0C, 0x43, 0x00};

// One style of writing the same bytes. The two flags are handed to decode; encode has no such
// flags and must understand every style listed.
struct DecodeCase {
    const char* style;
    bool plainCodes;
    bool scriptStyle;
    const char* text;
};

// The default style shows the parameter divided by 40, so 40 becomes #F1. The plain style leaves
// it out, and the script style uses a name with a star and breaks the line after a page.
const DecodeCase kDecodeCases[] = {
    {"default", false, false, "AB<08:#F1><PAGE>C"},
    {"plain", true, false, "AB<08><PAGE>C"},
    {"script", false, true, "AB<SPEECH*><PAGE>\nC"},
};

TEST(StringEncoder, DecodesTheSampleInEveryStyle) {
    for (const DecodeCase& c : kDecodeCases) {
        SCOPED_TRACE(c.style);
        MemoryStream s = streamOf(kSample);
        StringEncoder::Decoded decoded = StringEncoder::decode(s, c.plainCodes, c.scriptStyle);
        EXPECT_EQ(decoded.text, c.text);
        EXPECT_EQ(decoded.params, (std::vector<PARAM>{{8, 40}}));
        EXPECT_EQ(s.position(), kSample.size());  // the terminator is consumed
    }
}

TEST(StringEncoder, EncodesTheSampleFromEveryStyle) {
    // encode does not add the terminator, so the expected bytes stop before the final 0.
    const Bytes expected(kSample.begin(), kSample.end() - 1);
    for (const DecodeCase& c : kDecodeCases) {
        SCOPED_TRACE(c.style);
        EXPECT_EQ(StringEncoder::encode(c.text, {{8, 40}}), expected);
    }
}

TEST(StringEncoder, DecodeGivesEachTextItsOwnParamsAndStopsAtEndOfStream) {
    // Parameter bytes are little endian: 1, 2, 3, 4 become 0x04030201.
    MemoryStream first = streamOf({0x05, 1, 2, 3, 4, 0x07, 5, 6, 7, 8});
    StringEncoder::Decoded one = StringEncoder::decode(first, false, true);
    EXPECT_EQ(one.text, "<05*><07*>");
    MemoryStream second = streamOf({'x', 'y'});  // no terminator
    StringEncoder::Decoded two = StringEncoder::decode(second, false, false);
    EXPECT_EQ(two.text, "xy");
    EXPECT_TRUE(two.params.empty());
    // Looking at the first result only after the second decoding shows that it holds its own list,
    // not one shared between calls.
    EXPECT_EQ(one.params, (std::vector<PARAM>{{5, 0x04030201}, {7, 0x08070605}}));
}

// Two threads decode and re-encode texts with different parameters at the
// same time, many times over; each decoding must come back with its own
// text's parameters and encode back to its own bytes.
TEST(StringEncoder, DecodesOnTwoThreadsAtOnce) {
    // Each thread writes to its own Job alone, so the counter needs no lock; it is read after the
    // join. The zeros inside the parameters must not be taken for the terminator.
    struct Job {
        Bytes bytes;
        std::string text;
        std::vector<PARAM> params;
        int wrong = 0;
    } jobs[] = {
        {{0x08, 0x28, 0, 0, 0, 'a', 0x05, 1, 2, 3, 4, 0}, "<SPEECH*>a<05*>", {{8, 40}, {5, 0x04030201}}},
        {{'b', 0x1F, 0xFF, 0xFF, 0, 0, 0x0C, 0x07, 9, 0, 0, 0, 0x08, 1, 0, 0, 0, 0},
         "b<1F*><PAGE>\n<07*><SPEECH*>",
         {{0x1F, 0xFFFF}, {7, 9}, {8, 1}}},
    };
    constexpr int kRounds = 20000;
    // Both begin together (a spin, not std::latch: the Windows build's
    // atomic waits can miss their wake-up).
    std::atomic<int> ready{0};
    // Mismatches are counted instead of reported on the spot, which keeps 20000 rounds from
    // flooding the output.
    auto work = [&](Job& job) {
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        const Bytes expected(job.bytes.begin(), job.bytes.end() - 1);
        for (int round = 0; round < kRounds; ++round) {
            MemoryStream s = streamOf(job.bytes);
            StringEncoder::Decoded decoded = StringEncoder::decode(s, false, true);
            if (decoded.text != job.text || decoded.params != job.params ||
                StringEncoder::encode(decoded.text, decoded.params) != expected)
                ++job.wrong;
        }
    };
    // The second thread must be started before work runs here, because work waits until both have
    // checked in and would otherwise never return.
    std::thread other(work, std::ref(jobs[1]));
    work(jobs[0]);
    other.join();
    EXPECT_EQ(jobs[0].wrong, 0);
    EXPECT_EQ(jobs[1].wrong, 0);
}

TEST(StringEncoder, DecodesSpecialBytes) {
    // None of these inputs needs a terminator: decoding also stops at the end of the stream. "<"
    // becomes a hex tag because it would open a tag when encoded again, while ">" can stay. Script
    // style writes two-byte characters as hex and the other style passes them through. The bytes
    // C8 00 00 00 are 200, and 200 / 40 gives #F5.
    struct Case {
        Bytes bytes;
        bool scriptStyle;
        const char* text;
    } cases[] = {
        {{0x3C, 0xFF, 0x3E}, false, "<3C><FF>>"},
        {{0x0B, 0x1D, 0x0A, 'a'}, false, "<BUTTON:1D>\na"},
        {{0x82, 0xA0, 0xE0, 0x40}, true, "<82A0><E040>"},
        {{0x82, 0xA0, 0xE0, 0x40}, false, "\x82\xA0\xE0\x40"},
        {{0x9F, 0x00, 'z', 0x00}, true, "<9F00>z"},  // a trail byte may be 0
        {{0x80, 0xA0, 0xDF, 0xF0}, true, "\x80\xA0\xDF\xF0"},
        {{0x0C, 0x0C}, true, "<PAGE>\n<PAGE>\n"},
        {{0x1F, 0xC8, 0, 0, 0}, false, "<1F:#F5>"},
        {{0x1F, 0xFF, 0xFF, 0xFF, 0xFF}, false, "<1F:#F107374182>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        MemoryStream s = streamOf(c.bytes);
        EXPECT_EQ(StringEncoder::decode(s, false, c.scriptStyle).text, c.text);
    }
}

TEST(StringEncoder, TruncatedControlCodeIsAReadError) {
    // Missing bytes inside a code are an error, unlike a missing terminator: here a parameter has
    // two of its four bytes, a button has no argument and a two-byte character has no second byte.
    for (const Bytes& bytes : {Bytes{'a', 0x08, 1, 2}, Bytes{0x0B}, Bytes{0x82}}) {
        MemoryStream s = streamOf(bytes);
        EXPECT_THROW(StringEncoder::decode(s, false, true), Error);
    }
}

TEST(StringEncoder, EncodesTags) {
    // Names and hex digits match in either case. Parameterised codes take their value from the
    // list, in order, and not from the tag: "<05:#F3>" is written with the 2 that stands in the
    // list. Buttons and page breaks use no list entry.
    struct Case {
        const char* text;
        std::vector<PARAM> params;
        Bytes bytes;
    } cases[] = {
        {"<BUTTON:cross>", {}, {0x0B, 0x1D}},
        {"<BUTTON:1D>", {}, {0x0B, 0x1D}},
        {"<0B:1d>", {}, {0x0B, 0x1D}},
        {"<Button:CROSS>", {}, {0x0B, 0x1D}},
        {"<button:r2><BUTTON:L2><BUTTON:leftstick>", {}, {0x0B, 0x23, 0x0B, 0x24, 0x0B, 0x13}},
        {"<3C>", {}, {0x3C}},
        {"<8140>", {}, {0x81, 0x40}},
        {"<ff><3c3e>", {}, {0xFF, 0x3C, 0x3E}},
        {"<00>", {{0, 7}}, {0x00, 7, 0, 0, 0}},
        {"<speech>", {{8, 1}}, {0x08, 1, 0, 0, 0}},
        {"<SPEECH*>", {{8, 1}}, {0x08, 1, 0, 0, 0}},
        {"<05*>x<05:#F3>", {{5, 0x11223344}, {5, 2}}, {0x05, 0x44, 0x33, 0x22, 0x11, 'x', 0x05, 2, 0, 0, 0}},
        {"<0A>", {{0x0A, 9}}, {0x0A, 9, 0, 0, 0}},  // 0x0A written as a tag is a parameterised code
        {"<page>x", {}, {0x0C, 'x'}},
        {"<page>\nx", {}, {0x0C, 0x0A, 'x'}},  // only the form decode writes loses its line break
        {"<PAGE>\n\nx", {}, {0x0C, 0x0A, 'x'}},
        {"<0C>", {}, {0x0C}},
        {"a\nb>", {}, {'a', 0x0A, 'b', '>'}},
        {"ab<3C", {}, {'a', 'b', 0x3C}},  // a tag left open runs to the end of the text
        {"", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StringEncoder::encode(c.text, c.params), c.bytes);
    }
}

TEST(StringEncoder, ParameterMismatches) {
    // Ending 1 means the list has no entry left for the tag; ending 2 means the next entry belongs
    // to another code, here 5 instead of 8.
    EXPECT_EQ(errorOf([] { StringEncoder::encode("<SPEECH*>", {}); }), "StringEncoder::parameterMismatch::1");
    EXPECT_EQ(errorOf([] { StringEncoder::encode("<SPEECH*>", {{5, 0}}); }), "StringEncoder::parameterMismatch::2");
    // The first tag uses up the single entry, so the second one finds none.
    EXPECT_EQ(errorOf([] {
                  StringEncoder::encode("<SPEECH*><SPEECH*>", {{8, 0}});
              }),
              "StringEncoder::parameterMismatch::1");
    // An unknown name that is not hex either falls back to 0: a parameterised
    // code 0, which the list does not hold.
    EXPECT_EQ(errorOf([] { StringEncoder::encode("<nonsense>", {}); }), "StringEncoder::parameterMismatch::1");
    // With an entry for code 0 in the list the same unknown name encodes without an error, as 0
    // followed by its parameter.
    EXPECT_EQ(StringEncoder::encode("<nonsense>", {{0, 3}}), (Bytes{0, 3, 0, 0, 0}));
}

TEST(StringEncoder, MalformedTags) {
    EXPECT_EQ(errorOf([] { StringEncoder::encode("a<>b", {}); }), kEmptyTagError);
    EXPECT_EQ(errorOf([] { StringEncoder::encode("<:1D>", {}); }), kEmptyTagError);
    // 814 has three digits and cannot be split into whole bytes.
    EXPECT_EQ(errorOf([] { StringEncoder::encode("<814>", {}); }), strprintf(kOddHexTagError, "814"));
    EXPECT_EQ(errorOf([] { StringEncoder::encode("<BUTTON>", {}); }), strprintf(kButtonArgumentError, "BUTTON"));
    // The message quotes the whole tag, colon included, since an empty argument counts as a
    // missing one.
    EXPECT_EQ(errorOf([] { StringEncoder::encode("<0B:>", {}); }), strprintf(kButtonArgumentError, "0B:"));
}

// Bytes the game can't hold as text are refused with the byte and its
// position in the text as written; the rules hold for literal bytes and for
// hex tags alike, not for the bytes of control-code tags.
TEST(StringEncoder, RefusesBytesTheGameCannotHold) {
    using namespace std::string_literals;
    // The text is a std::string so that it can hold a zero byte; a plain C string would end there.
    struct Case {
        std::string text;
        const char* error;     // the message's start; nullptr: encodes
        const char* position;  // in the message
    };
    // Positions count from 1 in the written text, tags included: after "<PAGE>", a line break and
    // "x", the next byte is byte 9 although far fewer bytes were encoded. A fault inside a tag is
    // placed at the start of that tag. A line break typed after a lead byte is refused, while
    // "<810A>" is accepted as one character.
    const Case cases[] = {
        {"Antes\0Despues"s, kZeroByteError, "byte 6 "},
        {"Hola\x08mundo", kControlByteError, "byte 5 of the text is the control byte 0x08"},
        {"a\tb", kControlByteError, "byte 2 of the text is the control byte 0x09"},
        {"a\rb", kControlByteError, "0x0D"},
        {"\x0C", kControlByteError, "byte 1 "},
        {"<PAGE>\nx\x01", kControlByteError, "byte 9 "},  // counted in the text as given
        {"<4100>", kZeroByteError, "byte 1 "},            // a hex tag is no way round
        {"<41>\x1F", kControlByteError, "byte 5 "},
        {"Fin\x82", kLeadByteError,
         "byte 4 of the text, 0x82, starts a two-byte character without its second "
         "byte (the text ends there)"},
        {"<E0>", kLeadByteError, "(the text ends there)"},
        {"\x9F\n", kLeadByteError, "(a line break follows it)"},
        {"\x81<PAGE>", kLeadByteError, "(a control code follows it)"},
        {"\x81<SPEECH*>", kLeadByteError, "(a control code follows it)"},
        {"\x81<BUTTON:cross>", kLeadByteError, "(a control code follows it)"},
        {"<8100>", kLeadByteError, "(a zero byte follows it)"},
        // What the game holds.
        {"l\xEDnea\nnueva", nullptr, nullptr},  // 0xED 0x6E is one two-byte character
        {"<810A><8140>\x82\xA0", nullptr, nullptr},
        {"a<PAGE>\nb<BUTTON:cross><SPEECH*><3C><FF>", nullptr, nullptr},
        {"\x80\xA0\xF0\xFF", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        // The list serves the cases with a speech tag. Entries left over are no error, since the
        // accepted texts use at most the first one.
        std::string error = errorOf([&] { StringEncoder::encode(c.text, {{8, 40}, {0, 0}}); });
        if (!c.error) {
            EXPECT_EQ(error, "(no error)");
            continue;
        }
        // rfind with position 0 looks for the message at the very start only.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_NE(error.find(c.position), std::string::npos) << error;
    }
    // Names the jobs copy without the encoder follow the same rules.
    EXPECT_EQ(textBytesFault("Lobo gris"), "");
    EXPECT_EQ(textBytesFault("Lobo\x82").rfind(kLeadByteError, 0), 0u);
    EXPECT_EQ(textBytesFault("Lo\0bo"s).rfind(kZeroByteError, 0), 0u);
    EXPECT_EQ(textBytesFault("Lo\x08").rfind(kControlByteError, 0), 0u);
}

// Text that looks like UTF-8 is encoded, with one warning for the text.
TEST(StringEncoder, WarnsOfTextThatLooksLikeUtf8) {
    struct Case {
        const char* text;
        const char* warning;  // in the warning; nullptr: none
    };
    // The first sequence is named and later ones add no further warning, as the quoted word with
    // its two sequences shows. A byte that could start a sequence but has no continuation gives
    // none, and neither do bytes written as a hex tag.
    const Case cases[] = {
        {"Canci\xC3\xB3n", "byte 6 of the text starts the UTF-8 sequence C3 B3"},
        {"\xC2\xBF"
         "Qu\xC3\xA9?",
         "byte 1 of the text starts the UTF-8 sequence C2 BF"},
        {"dijo \xE2\x80\x9C"
         "ah\xE2\x80\x9D!",
         "byte 6 of the text starts the UTF-8 sequence E2 80 9C"},
        {"Canci\xF3n", nullptr},  // one byte per letter
        {"<C3B3>", nullptr},      // written as a tag on purpose
        {"\xC3", nullptr},
        {"plain text", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> warnings;
        Bytes bytes = StringEncoder::encode(c.text, {}, &warnings);
        if (!c.warning) {
            EXPECT_TRUE(warnings.empty()) << warnings.front();
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].rfind(kUtf8Warning, 0), 0u);
        EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
        // The encoded bytes still look like UTF-8, so the warning did not alter or drop them.
        EXPECT_EQ(utf8Warning(std::string(bytes.begin(), bytes.end())).empty(), false);
    }
    // Without a list the warning goes to the log, and the text is encoded.
    testing::internal::CaptureStdout();
    Bytes bytes = StringEncoder::encode("Canci\xC3\xB3n", {});
    std::string log = testing::internal::GetCapturedStdout();
    // Five letters, the two bytes C3 B3 and the final n make eight, so nothing was converted.
    EXPECT_EQ(bytes.size(), 8u);
    EXPECT_NE(log.find(std::string("warning: ") + kUtf8Warning), std::string::npos) << log;
    EXPECT_NE(log.find("'Canci\xC3\xB3n'"), std::string::npos) << log;
}

TEST(StringEncoder, ConstantsByNameAndInHex) {
    // A trailing star is ignored and case does not matter. A name counts only within its category:
    // "cross" without one is neither a known name nor hex and gives 0. Hex works in any category.
    struct Case {
        const char* name;
        const char* category;
        uint32_t value;
    } cases[] = {
        {"speech", "", 0x08},     {"SPEECH*", "", 0x08},        {"Page", "", 0x0C},
        {"button", "", 0x0B},     {"cross", "button", 0x1D},    {"SQUARE", "BUTTON", 0x1F},
        {"down", "button", 0x15}, {"backward", "button", 0x16}, {"forward", "button", 0x17},
        {"1d", "button", 0x1D},   {"8140", "", 0x8140},         {"3C*", "", 0x3C},
        {"cross", "", 0},         {"zz", "button", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StringEncoder::lookupConstant(c.name, c.category), c.value);
    }
    testing::internal::CaptureStdout();
    // The result 0 alone does not reveal a failed lookup, since 0 is also a code; the printed line
    // does, with the name in lower case.
    EXPECT_EQ(StringEncoder::lookupConstant("Nope", ""), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid hexadecimal sequence and constant not found: 'nope'\n");
}

TEST(StringEncoder, AddConstantRegistersBothWays) {
    // Nothing here removes the constant again, so a test must not count on 0x1E being without a
    // name. Name and category are given with capitals but found, and returned, in lower case.
    StringEncoder::addConstant("Circle", 0x1E, "Button");
    EXPECT_EQ(StringEncoder::lookupConstant("circle", "button"), 0x1Eu);
    EXPECT_EQ(StringEncoder::encode("<BUTTON:CIRCLE>", {}), (Bytes{0x0B, 0x1E}));
    EXPECT_EQ(StringEncoder::constantName(0x1E, "button"), "circle");
    EXPECT_EQ(StringEncoder::constantName(0x1D, "button"), "cross");
    EXPECT_EQ(StringEncoder::constantName(0x08), "speech");
    // An unknown value gives no name at all, not an empty one.
    EXPECT_FALSE(StringEncoder::constantName(0x99, "button").has_value());
}

TEST(StringEncoder, ScriptStyleRoundTripsEveryByteClass) {
    Bytes bytes;
    // 0 is left out because it would end the text. Control codes get the bytes they need behind
    // them: one for 0x0B, four for the others except the line and page breaks. Above 0x7F the
    // rising values pair up by themselves, 0x81 with 0x82 and so on to 0x9F with 0xA0, so no lead
    // byte is left alone.
    for (int c = 1; c < 256; ++c) {
        bytes.push_back(static_cast<uint8_t>(c));
        if (c == 0x0B)
            bytes.push_back(0x42);
        else if (c < 0x20 && c != 0x0A && c != 0x0C) {
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(c + i));
        }
    }
    bytes.push_back(0x0C);
    // In script style the page break writes a line break of its own, so two follow it in the text;
    // encode drops the first and keeps the real one.
    bytes.push_back(0x0A);  // a line break right after a page break
    for (bool script : {true, false}) {
        SCOPED_TRACE(script);
        MemoryStream s = streamOf(bytes);
        StringEncoder::Decoded decoded = StringEncoder::decode(s, false, script);
        EXPECT_EQ(decoded.params.size(), 28u);  // 0x01-0x1F less 0x0A, 0x0B, 0x0C
        Bytes again = StringEncoder::encode(decoded.text, decoded.params);
        if (script) {
            EXPECT_EQ(again, bytes);
        } else {
            // Outside script style a page break carries no line break of its
            // own, so a real line break right after one is taken for it.
            Bytes shorter(bytes.begin(), bytes.end() - 1);
            EXPECT_EQ(again, shorter);
        }
    }
}

// ---- shared file utilities ----

TEST(PointerTexts, ParsesNumberedEntries) {
    // Words after the number on the marker line are ignored, and the blank line before the next
    // marker is not part of the text.
    std::string file = "## POINTER 3 note\r\nHola\r\n\r\n## POINTER 4\r\nAdios\r\n";
    EXPECT_EQ(parsePointerTexts(file), (std::map<int32_t, std::string>{{3, "Hola"}, {4, "Adios"}}));
}

TEST(PointerTexts, Cases) {
    // A repeated number keeps the later text. White space at the end of an entry is cut, while
    // leading spaces and inner line breaks stay. A marker also counts in the middle of a line, so
    // "x## POINTER 11" starts entry 11.
    struct Case {
        const char* text;
        std::map<int32_t, std::string> entries;
    } cases[] = {
        {"", {}},
        {"\n\n", {}},
        {"## POINTER 7", {{7, ""}}},
        {"## POINTER 1\nA\n## POINTER 1\nB \t\n", {{1, "B"}}},
        {"## POINTER 2\n  two\nlines\n\n", {{2, "  two\nlines"}}},
        {"## POINTER 10\nx## POINTER 11\ny", {{10, "x"}, {11, "y"}}},
        {"## POINTER  5 extra\nfive", {{5, "five"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parsePointerTexts(c.text), c.entries);
    }
}

TEST(PointerTexts, BadNumbersAreErrors) {
    EXPECT_EQ(errorOf([] { parsePointerTexts("## POINTER 1x\ntext"); }), "Invalid char in the ## POINTER number '1x'");
    // Text before the first marker is not skipped but read as an entry, so its first word is tried
    // as a number.
    EXPECT_EQ(errorOf([] { parsePointerTexts("preamble\n## POINTER 1\ntext"); }),
              "Invalid char in the ## POINTER number 'preamble'");
    EXPECT_EQ(errorOf([] { parsePointerTexts("## POINTER \nno number"); }), "## POINTER text: an entry has no number");
}

TEST(PointerTexts, ReadsFromTheStreamPosition) {
    MemoryStream s(bytesOf("skip## POINTER 9\nnine\n"));
    // The first four bytes, "skip", would be an error if they were read.
    s.setPosition(4);
    EXPECT_EQ(readPointerTexts(s), (std::map<int32_t, std::string>{{9, "nine"}}));
}

TEST(SplitN, Cases) {
    using Pieces = std::vector<std::string>;
    // n is the largest number of pieces and the last one keeps the rest unsplit, so "a:b:c" with 2
    // gives "a" and "b:c". Values of 1 or less return the whole text, and an empty text gives no
    // pieces rather than one empty piece.
    struct Case {
        const char* text;
        const char* separator;
        int n;
        Pieces pieces;
    } cases[] = {
        {"a:b:c", ":", 2, {"a", "b:c"}},
        {"a:b:c", ":", 3, {"a", "b", "c"}},
        {"a:b:c", ":", 9, {"a", "b", "c"}},
        {"a:b:c", ":", 1, {"a:b:c"}},
        {"a:b:c", ":", 0, {"a:b:c"}},
        {"a:b:c", ":", -4, {"a:b:c"}},
        {"", ":", 2, {}},
        {":", ":", 2, {"", ""}},
        {"a::b", "::", 5, {"a", "b"}},
        {"abc", ":", 2, {"abc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(c.n));
        EXPECT_EQ(splitN(c.text, c.separator, c.n), c.pieces);
    }
}

TEST(Numbers, ParseDigits) {
    // Without strict, characters that are no digits in the radix are skipped, so "1-2" reads as
    // 12. Overflow is no error but wraps to 32 bits: FFFFFFFF becomes -1 and 100000000 becomes 0.
    // Empty text is 0.
    struct Case {
        const char* text;
        int radix;
        bool strict;
        int32_t value;
    } cases[] = {
        {"1G", 16, false, 1},       {"ff", 16, true, 255},      {"Zz", 36, true, 35 * 36 + 35},
        {"101", 2, true, 5},        {"", 10, true, 0},          {"1-2", 10, false, 12},
        {"FFFFFFFF", 16, true, -1}, {"100000000", 16, true, 0}, {"2147483648", 10, true, INT32_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseDigits(c.text, c.radix, c.strict), c.value);
    }
    EXPECT_EQ(errorOf([] { parseDigits("1G", 16, true); }), "Invalid char");
    EXPECT_EQ(errorOf([] { parseDigits("12", 2, true); }), "Invalid char");
    EXPECT_EQ(errorOf([] { parseDigits("1-2", 10, true); }), "Invalid char");
    // Strict parsing does not trim, so a trailing space is an invalid character too.
    EXPECT_EQ(errorOf([] { parseDigits("8 ", 16, true); }), "Invalid char");
}

TEST(Numbers, ParseNumber) {
    // The prefix picks the radix: 0x for 16 and 0b for 2, in either case for the x. A leading 0
    // alone stays decimal, so "017" is 17. Skipping bad characters works behind a prefix as well:
    // "0xg1" is 1.
    struct Case {
        const char* text;
        bool strict;
        int32_t value;
    } cases[] = {
        {"-12", true, -12}, {"0x1f", true, 31}, {"0X1F", true, 31}, {"0b101", true, 5}, {"", true, 0},   {"0", true, 0},
        {"017", true, 17},  {"42", true, 42},   {"4z2", false, 42}, {"0xg1", false, 1}, {"-0", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseNumber(c.text, c.strict), c.value);
    }
    EXPECT_EQ(errorOf([] { parseNumber("-1a", false); }), "Invalid char");  // the negative form is always strict
    EXPECT_EQ(errorOf([] { parseNumber("0x1g", true); }), "Invalid char");
    EXPECT_EQ(errorOf([] { parseNumber("0b12", true); }), "Invalid char");
}

TEST(ReadLines, TrimsAndDropsEmptyLines) {
    // Lines made of spaces or nothing disappear, so the result does not tell which line number a
    // text had.
    MemoryStream s(bytesOf("  one \r\n\r\n\ttwo\n   \nthree"));
    EXPECT_EQ(readLines(s), (std::vector<std::string>{"one", "two", "three"}));
}

TEST(ReadLines, StopsWhereAStreamRunsOutBeforeItsSize) {
    // A window that claims more bytes than its parent holds.
    auto parent = std::make_shared<MemoryStream>(bytesOf("one\ntwo"));
    // The parent has 7 bytes and the window claims 64, so its position cannot reach its size.
    // Reading must stop when no more bytes come, or it would never end.
    SliceStreamNoClose window(parent, 0, 64);
    EXPECT_EQ(readLines(window), (std::vector<std::string>{"one", "two"}));
}

StreamPtr entryOf(size_t n, uint8_t fill) { return std::make_shared<MemoryStream>(Bytes(n, fill)); }

TEST(PointerTable, WriteOffsets) {
    // A table is a count, that many offsets, then the entries. The count includes one extra offset
    // for the end, so two entries give 3 and the data starts at 4 * (1 + 3) = 16. Each entry is
    // padded to a multiple of 4: 5 bytes at 16 put the next one at 24. No entries still give one
    // offset, 8.
    struct Case {
        std::vector<size_t> sizes;
        std::vector<uint32_t> offsets;
    } cases[] = {
        {{5, 8}, {16, 24, 32}}, {{}, {8}}, {{0, 0}, {16, 16, 16}}, {{1, 2, 3, 4}, {24, 28, 32, 36, 40}},
        {{4}, {12, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sizes.size());
        std::vector<StreamPtr> entries;
        for (size_t i = 0; i < c.sizes.size(); ++i)
            entries.push_back(entryOf(c.sizes[i], static_cast<uint8_t>(0xA0 + i)));
        auto out = std::make_shared<MemoryStream>();
        writePointerTable(entries, *out);
        // The writer closes the entries it was given, so they cannot be read or written a second
        // time.
        for (const StreamPtr& e : entries) EXPECT_FALSE(e->isOpen());

        out->setPosition(0);
        EXPECT_EQ(readU32(*out), c.offsets.size());
        for (uint32_t offset : c.offsets) EXPECT_EQ(readU32(*out), offset);
        // The last offset doubles as the length of the whole table.
        EXPECT_EQ(out->size(), c.offsets.back());

        // Read back through the table reader: each entry's bytes, then zeros.
        out->setPosition(0);
        std::vector<PTRSIZE> table = readPointerTable(out);
        ASSERT_EQ(table.size(), c.sizes.size());
        for (size_t i = 0; i < table.size(); ++i) {
            EXPECT_EQ(table[i].ptr, c.offsets[i]);
            // The size read back is the padded one; the original 5 of an entry stored in 8 bytes
            // is not kept anywhere.
            EXPECT_EQ(table[i].size, c.offsets[i + 1] - c.offsets[i]);
            Bytes got = table[i].stream->readBytes(table[i].size);
            Bytes want(c.sizes[i], static_cast<uint8_t>(0xA0 + i));
            want.resize(table[i].size, 0);
            EXPECT_EQ(got, want);
        }
    }
}

TEST(PointerTable, FirstEntryOfFiveBytesIsPaddedWithThreeZeros) {
    auto out = std::make_shared<MemoryStream>();
    writePointerTable({entryOf(5, 0x11), entryOf(8, 0x22)}, *out);
    Bytes data(out->data().begin(), out->data().end());
    ASSERT_EQ(data.size(), 32u);
    EXPECT_EQ(Bytes(data.begin() + 16, data.begin() + 24), (Bytes{0x11, 0x11, 0x11, 0x11, 0x11, 0, 0, 0}));
    EXPECT_EQ(Bytes(data.begin() + 24, data.end()), Bytes(8, 0x22));
}

TEST(PointerTable, WriteNeedsPositionZero) {
    MemoryStream out;
    // Four bytes written beforehand leave the position at 4. Offsets count from the start of the
    // table, so writing there is refused.
    out.writeU32(0);
    EXPECT_THROW(writePointerTable({entryOf(1, 1)}, out), Error);
}

TEST(PointerTable, ReadRejectsDamagedTables) {
    // Builds a table from raw words and adds zero bytes as data, so a wrong table can be made that
    // writePointerTable would not produce.
    auto tableOf = [](const std::vector<uint32_t>& words, size_t extra) {
        auto s = std::make_shared<MemoryStream>();
        for (uint32_t w : words) s->writeU32(w);
        for (size_t i = 0; i < extra; ++i) s->writeU8(0);
        s->setPosition(0);
        return s;
    };
    // Even an empty table holds its end offset, so a count of 0 cannot be right.
    EXPECT_EQ(errorOf([&] { readPointerTable(tableOf({0}, 0)); }), "Offset table: the count is 0");
    EXPECT_THROW(readPointerTable(tableOf({5, 24, 24}, 20)), Error);  // count beyond the data
    // Offsets may be equal, as empty entries are, but must not fall, because the difference is
    // used as the size. They are numbered from 0 in the message.
    const auto descending = tableOf({3, 16, 12, 20}, 4);
    EXPECT_EQ(errorOf([&] { readPointerTable(descending); }), "Offset table: offset 1 (12) is below the one before it");
    EXPECT_THROW(readPointerTable(tableOf({2, 12, 999}, 0)), Error);  // past the end
    EXPECT_THROW(readPointerTable(tableOf({1, 999}, 0)), Error);
    // One offset means no entries: this is what the writer makes of an empty list.
    EXPECT_EQ(readPointerTable(tableOf({1, 8}, 0)).size(), 0u);
}

TEST(PointerTable, ViewsShareTheStreamAndLeaveItsPosition) {
    auto s = std::make_shared<MemoryStream>();
    writePointerTable(
        {std::make_shared<MemoryStream>(bytesOf("abcd")), std::make_shared<MemoryStream>(bytesOf("efgh"))}, *s);
    s->setPosition(0);
    std::vector<PTRSIZE> table = readPointerTable(s);
    uint64_t after = s->position();
    // The entries are read in reverse order to show that each view finds its own place in the
    // shared stream.
    EXPECT_EQ(table[1].stream->readBytes(4), bytesOf("efgh"));
    EXPECT_EQ(table[0].stream->readBytes(4), bytesOf("abcd"));
    EXPECT_EQ(s->position(), after);
    EXPECT_THROW(table[0].stream->readU8(), Error);  // the view ends with its entry
}

// ---- openers of the work area and the archives ----

class WorkArea : public testing::Test {
protected:
    void SetUp() override { FS::temp = std::make_shared<Directory>("temp"); }
    void TearDown() override { FS::temp.reset(); }
    test::TempDir dir{true};
};

TEST_F(WorkArea, TempFileIsCreatedUnderItsFinalNameOnlyOnClose) {
    namespace fs = std::filesystem;
    StreamPtr out = openTempFile("root/sub/FILE.BIN", FileMode::Create);
    // The parent directories are made when the file is opened, not when it is closed.
    EXPECT_TRUE(fs::is_directory("temp/root/sub"));
    EXPECT_FALSE(fs::is_directory("temp/root/sub/FILE.BIN"));
    out->writeText("hello");
    // The name on disk carries the ending ".es", which callers of openTempFile and tempExists
    // leave out.
    EXPECT_FALSE(fs::exists("temp/root/sub/FILE.BIN.es"));
    EXPECT_FALSE(tempExists("root/sub/FILE.BIN"));
    out->close();
    EXPECT_TRUE(tempExists("root/sub/FILE.BIN"));
    EXPECT_EQ(test::readText("temp/root/sub/FILE.BIN.es"), "hello");

    StreamPtr in = openTempFile("root/sub/FILE.BIN", FileMode::Read);
    EXPECT_EQ(in->readBytes(5), bytesOf("hello"));
    // Each call gives its own stream, so a reader still open does not stand
    // in for a new writer.
    StreamPtr again = openTempFile("root/sub/FILE.BIN", FileMode::Create);
    EXPECT_NE(in, again);
    again->writeText("bye");
    // The new file is closed while the old one is still open for reading, so replacing it has to
    // work with a reader present.
    again->close();
    in->close();
    EXPECT_EQ(test::readText("temp/root/sub/FILE.BIN.es"), "bye");
}

TEST_F(WorkArea, TempFileAbandonedMidWriteLeavesNothing) {
    {
        StreamPtr out = openTempFile("half", FileMode::Create);
        out->writeText("partial");
    }
    EXPECT_FALSE(tempExists("half"));
    // The whole work area is empty, so the staging file is gone as well, not just the final name.
    EXPECT_TRUE(std::filesystem::is_empty("temp"));
}

TEST_F(WorkArea, MissingTempFileForReadingIsAnError) {
    EXPECT_FALSE(tempExists("nothing"));
    EXPECT_THROW(openTempFile("nothing", FileMode::Read), Error);
}

TEST_F(WorkArea, PatchAndGameFilesAreOpenedThroughTheirTrees) {
    std::filesystem::create_directories("archive/texts");
    std::filesystem::create_directories("image");
    // Patch files carry the same ending on disk as temp files and are asked for without it; the
    // game file is stored and opened under its plain name.
    test::writeFile("archive/texts/menu.txt.es", std::string("menu"));
    test::writeFile("image/SLUS_213.86", std::string("exe!"));
    FS::patch = std::make_shared<Directory>("archive");
    FS::input = std::make_shared<Directory>("image");
    StreamPtr patch = openPatchFile("texts/menu.txt");
    EXPECT_EQ(patch->readBytes(4), bytesOf("menu"));
    EXPECT_FALSE(FS::patch->get("texts/menu.txt.es")->isOpen());  // read whole, entry closed again
    StreamPtr game = openGameFile("SLUS_213.86");
    EXPECT_EQ(game->readBytes(4), bytesOf("exe!"));
    EXPECT_THROW(openPatchFile("texts/none"), Error);
    // The fixture resets FS::temp alone, so the two trees set in this test must be released here,
    // or later tests would see them.
    FS::patch.reset();
    FS::input.reset();
}

}  // namespace
}  // namespace quorvex
