/*
 * Builds small script files with Sb7Writer, loads them through SB7 and checks the strings,
 * rewritten files, listings and errors that result. Many tests start from Sample, which builds one
 * fixed file and records where its blocks lie; the literal offsets in the checks follow from that
 * layout. The write tests change the text of loaded strings, call toStream, then load the result
 * again or look at its raw pointer slots. The error tests patch single words of a file, and the
 * final ones run the command-line tool on files in a temporary directory.
 */
#include "util/sb7.h"

#include <gtest/gtest.h>

#include "support/run.h"
#include "mkgame/sb7_writer.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/vfs/memory_stream.h"

namespace quorvex {
namespace {

using Bytes = std::vector<uint8_t>;
using mkgame::Sb7Writer;

// A script with two tables and two functions. The strings are laid out in
// an order unrelated to their use, and some are stored twice.
struct Sample {
    // Filled by the constructor in this order: strings and tables, functions, trailer, then build,
    // which also sets the layout. Changing any string, table or instruction moves the offsets that
    // the tests spell out.
    Sb7Writer writer;
    Sb7Writer::Layout layout;
    Bytes file;

    Sample() {
        Sb7Writer& w = writer;
        // The number after each call is the offset returned: the lengths so far, plus one zero
        // byte per string. The three bytes of this one put the next at 3.
        uint32_t kanji = w.addString("\x82\xA0");                                // 0
        uint32_t empty2 = w.addString("");                                       // 3
        uint32_t same2 = w.addString("Same");                                    // 4
        // Needs an explicit length, since the four bytes after 0x08 hold the parameter 40 (0x28)
        // and three of them are zero. A string in this format therefore does not simply end at its
        // first zero byte.
        uint32_t speech = w.addString(std::string_view("\x08\x28\0\0\0Hi", 7));  // 9
        uint32_t empty = w.addString("");                                        // 17
        uint32_t same = w.addString("Same");                                     // 18
        uint32_t hello = w.addString("Hello\x0CWorld");                          // 23
        w.addTable({hello, same});
        w.addTable({speech, empty, 0xFFFF});  // the last one points past the block
        w.beginFunction();
        // Uses the copy of "Same" at 4, while table 0 uses the one at 18, so a rewrite has two
        // equal strings to merge.
        w.pushString(same2);
        w.pushInt(-5);
        w.pushFloat(1.5f);
        w.pushTable(1);
        w.call(1);
        w.jump(0);
        w.ret();
        // The first function has seven instructions, so this one starts at instruction 7, which is
        // byte 112 of the instruction block.
        w.beginFunction();
        w.pushString(empty2);
        w.instruction(0x000, 7);
        w.pushString(kanji);
        w.ret();
        // Bytes after the string block that belong to no block; a rewritten file must not carry
        // them over.
        w.trailer = {0xEE, 0xEE, 0xEE};
        file = w.build(&layout);
    }

    std::shared_ptr<MemoryStream> stream() const { return std::make_shared<MemoryStream>(file); }
};

// Only for streams that are a MemoryStream, as those from toStream are here; the cast result is
// used without a test.
Bytes dataOf(const StreamPtr& s) {
    auto* memory = dynamic_cast<MemoryStream*>(s.get());
    return Bytes(memory->data().begin(), memory->data().end());
}

// The caller must make sure that four bytes exist at the offset.
uint32_t u32At(const Bytes& b, size_t at) { return loadU32(b.data() + at); }

// The zero-terminated bytes at a string-block offset of a written file.
Bytes stringAt(const Bytes& file, uint32_t textOffset, uint32_t offset) {
    // Stops at the end of the file if no zero byte comes first. Not suited to strings with
    // parameters: the speech string of Sample would be cut after its second byte.
    Bytes out;
    for (size_t p = size_t{textOffset} + offset; p < file.size() && file[p] != 0; ++p) out.push_back(file[p]);
    return out;
}

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(SB7, WriterLayout) {
    Sample s;
    // The 92-byte header is padded to 0x60. Eleven instructions of 16 bytes (0xB0) lead to 0x110,
    // and two descriptors of 40 bytes (0x50) to 0x160. The table block has two directory words and
    // five references, 28 bytes in all, so it ends at 0x17C and the strings start at the next
    // multiple of 16, 0x180.
    EXPECT_EQ(s.layout.instructionOffset, 0x60u);
    EXPECT_EQ(s.layout.infoOffset, 0x110u);
    EXPECT_EQ(s.layout.tableOffset, 0x160u);
    EXPECT_EQ(s.layout.textOffset, 0x180u);
    EXPECT_EQ(s.layout.textSize, 35u);
    EXPECT_EQ(s.file.size(), 0x180u + 35 + 3);
}

TEST(SB7, LoadsTableAndInstructionStrings) {
    Sample s;
    SB7 sb7(s.stream());
    EXPECT_EQ(sb7.header.tableCount, 2u);
    // Relative to the table block. The directory takes 8 bytes, table 0 has two references (8 to
    // 16) and table 1 three (16 to 28). The added last entry is the block size, so each table ends
    // where the next entry begins.
    EXPECT_EQ(sb7.tableOffsets, (std::vector<uint32_t>{8, 16, 28}));
    EXPECT_EQ(sb7.getTable(0), (std::vector<uint32_t>{23, 18}));
    EXPECT_EQ(sb7.getTable(1), (std::vector<uint32_t>{9, 17, 0xFFFF}));
    EXPECT_THROW(sb7.getTable(2), Error);
    EXPECT_THROW(sb7.getTable(-1), Error);

    // The slot is the absolute file offset of the four-byte pointer, not the offset of the string
    // it points to. Writing needs it to know which word to update.
    struct Want {
        uint32_t slot;
        const char* text;
        std::vector<StringEncoder::PARAM> params;
    };
    // The reference 0xFFFF lies past the 35-byte string block and loads as an empty string, not as
    // an error.
    const Want tables[] = {
        {0x160 + 8, "Hello<PAGE>\nWorld", {}},
        {0x160 + 12, "Same", {}},
        {0x160 + 16, "<SPEECH*>Hi", {{8, 40}}},
        {0x160 + 20, "", {}},
        {0x160 + 24, "", {}},
    };
    ASSERT_EQ(sb7.tableStrings.size(), std::size(tables));
    for (size_t i = 0; i < std::size(tables); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sb7.tableStrings[i].pointerOffset, tables[i].slot);
        EXPECT_EQ(sb7.tableStrings[i].text, tables[i].text);
        // Right after loading both fields agree; loadedText keeps the original when a test later
        // edits text.
        EXPECT_EQ(sb7.tableStrings[i].loadedText, tables[i].text);
        EXPECT_EQ(sb7.tableStrings[i].params, tables[i].params);
    }
    // The pointer is the third word of an instruction, hence the 8 added to each start. Pushes of
    // numbers and tables are left out, so only instructions 0, 7 and 9 appear.
    const Want pushes[] = {
        {0x60 + 8, "Same", {}},
        {0x60 + 7 * 16 + 8, "", {}},
        {0x60 + 9 * 16 + 8, "<82A0>", {}},
    };
    ASSERT_EQ(sb7.instructionStrings.size(), std::size(pushes));
    for (size_t i = 0; i < std::size(pushes); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sb7.instructionStrings[i].pointerOffset, pushes[i].slot);
        EXPECT_EQ(sb7.instructionStrings[i].text, pushes[i].text);
    }
    EXPECT_EQ(sb7.instructions.size(), 11u);
    std::vector<ICB> blocks = sb7.readInfoCodeBlocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1].instructionOffset(), 7u * 16);
    EXPECT_EQ(blocks[1].length(), 4u * 16);
    // getStrings spells strings for listings: the parameter is shown, a page code gets no line
    // break and the kanji stays raw, unlike the editable text above. Offset 35 is just past the
    // block and gives an empty string.
    EXPECT_EQ(sb7.getStrings({9, 23, 35, 0}),
              (std::vector<std::string>{"<08:#F1>Hi", "Hello<PAGE>World", "", "\x82\xA0"}));
}

TEST(SB7, UnchangedWriteSharesStringsInWriterOrder) {
    Sample s;
    SB7 sb7(s.stream());
    Bytes out = dataOf(sb7.toStream());
    const uint32_t text = s.layout.textOffset;

    // Table strings first, then instruction strings, each once.
    Bytes block = bytesOf(std::string_view("Hello\x0CWorld\0Same\0\x08\x28\0\0\0Hi\0\0\x82\xA0\0", 29));
    // Must hold before the ranges below are cut out of the file.
    ASSERT_EQ(out.size(), 416u);  // 384 + 29, padded to a multiple of 4
    EXPECT_EQ(Bytes(out.begin() + text, out.begin() + text + 29), block);
    // The padding is zero, so the 0xEE trailer of the source file is gone.
    EXPECT_EQ(Bytes(out.begin() + text + 29, out.end()), Bytes(3, 0));

    // Slot values: tables, then pushes.
    EXPECT_EQ(u32At(out, 0x168), 0u);
    EXPECT_EQ(u32At(out, 0x16C), 12u);
    EXPECT_EQ(u32At(out, 0x170), 17u);
    EXPECT_EQ(u32At(out, 0x174), 25u);              // the empty strings share one zero byte
    EXPECT_EQ(u32At(out, 0x178), 25u);              // as does the reference past the old block
    EXPECT_EQ(u32At(out, 0x60 + 8), 12u);           // "Same" of a push shares the table's copy
    EXPECT_EQ(u32At(out, 0x60 + 7 * 16 + 8), 25u);  // empty
    EXPECT_EQ(u32At(out, 0x60 + 9 * 16 + 8), 26u);

    // Every slot points to a string that encodes to the bytes it had before.
    SB7 reread(std::make_shared<MemoryStream>(out));
    // Compared with loadedText, the state before the write, so this also holds if text were
    // edited.
    for (size_t i = 0; i < sb7.tableStrings.size(); ++i)
        EXPECT_EQ(reread.tableStrings[i].text, sb7.tableStrings[i].loadedText);
    for (size_t i = 0; i < sb7.instructionStrings.size(); ++i)
        EXPECT_EQ(reread.instructionStrings[i].text, sb7.instructionStrings[i].loadedText);

    // The version field, and every other byte before the string block kept.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 32),
              bytesOf(std::string_view("SB7 Jul 15 2008 00:00:00\0\0\0\0\0\0\0\0", 32)));
    // Only pointer slots may differ between the headers and the string block, so collect them all
    // and compare every remaining byte.
    std::vector<uint32_t> slots;
    for (const PatchString& p : sb7.tableStrings) slots.push_back(p.pointerOffset);
    for (const PatchString& p : sb7.instructionStrings) slots.push_back(p.pointerOffset);
    // Starts after the 32-byte version field, which the writer replaces with its own.
    for (size_t at = 32; at < text; ++at) {
        bool inSlot = false;
        for (uint32_t slot : slots) inSlot = inSlot || (at >= slot && at < slot + 4);
        if (!inSlot) {
            ASSERT_EQ(out[at], s.file[at]) << "byte " << at;
        }
    }
    EXPECT_EQ(u32At(out, 0x4C), 35u);  // textSize keeps its old value
}

TEST(SB7, WritesTranslatedTexts) {
    Sample s;
    SB7 sb7(s.stream());
    // <3C> is the code for a literal '<', which would otherwise open a tag; it must come back in
    // the same spelling.
    sb7.tableStrings[0].text = "Hola<PAGE>\nMundo <3C>!";
    sb7.tableStrings[1].text = "Igual";
    // The starred tag takes its parameter from the loaded string, so 40 survives although the text
    // doesn't show it. The button may be given by name, but loading returns its number, 1D.
    sb7.tableStrings[2].text = "<SPEECH*>Buenas<BUTTON:cross>";
    sb7.tableStrings[3].text = "Igual";  // now shares with string 1
    // An emptied text shares the zero byte of the other empty strings, which the slot of table
    // string 4 shows below.
    sb7.instructionStrings[0].text = "";
    sb7.instructionStrings[2].text = "<8140>";
    StreamPtr first = sb7.toStream();
    // The returned stream stands at its end, so a caller that wants to read it must go back to the
    // start first.
    EXPECT_EQ(first->position(), first->size());
    Bytes out = dataOf(first);
    EXPECT_EQ(out.size() % 4, 0u);

    SB7 reread(std::make_shared<MemoryStream>(out));
    EXPECT_EQ(reread.tableStrings[0].text, "Hola<PAGE>\nMundo <3C>!");
    EXPECT_EQ(reread.tableStrings[2].text, "<SPEECH*>Buenas<BUTTON:1D>");
    EXPECT_EQ(reread.tableStrings[2].params, (std::vector<StringEncoder::PARAM>{{8, 40}}));
    EXPECT_EQ(reread.tableStrings[1].pointerOffset, sb7.tableStrings[1].pointerOffset);
    EXPECT_EQ(u32At(out, sb7.tableStrings[1].pointerOffset), u32At(out, sb7.tableStrings[3].pointerOffset));
    EXPECT_EQ(u32At(out, sb7.instructionStrings[0].pointerOffset), u32At(out, sb7.tableStrings[4].pointerOffset));
    EXPECT_EQ(stringAt(out, s.layout.textOffset, u32At(out, sb7.instructionStrings[2].pointerOffset)),
              (Bytes{0x81, 0x40}));
    EXPECT_EQ(reread.header.textSize, 35u);

    // A second write with the same texts gives the same bytes.
    EXPECT_EQ(dataOf(sb7.toStream()), out);
}

TEST(SB7, EncodingErrorsAbortTheWrite) {
    Sample s;
    SB7 sb7(s.stream());
    // The loaded string has a single parameter, so the second starred tag has nothing to take.
    sb7.tableStrings[2].text = "<SPEECH*><SPEECH*>";
    try {
        sb7.toStream();
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "StringEncoder::parameterMismatch::1");
    }
    MemoryStream used;
    used.writeU8(1);
    // Put the valid text back first, so that the error can only come from the output that already
    // holds a byte.
    sb7.tableStrings[2].text = sb7.tableStrings[2].loadedText;
    EXPECT_THROW(sb7.write(used), Error);  // the output must be empty
}

TEST(SB7, Listing) {
    Sample s;
    SB7 sb7(s.stream());
    MemoryStream out;
    sb7.dump(out);
    std::string got(out.data().begin(), out.data().end());
    // Table lines show the index within the table, then the running index over all tables.
    // FFFFFFFB is -5 and 3FC00000 is 1.5 as a float. CALL holds the byte offset of a descriptor:
    // 0x28 is 40, one descriptor along, hence F1. Instruction numbers start again at I000 in each
    // function.
    const std::string want =
        "TABLE(0):\n"
        "\t\t\t(   0|   0):'Hello<PAGE>World'\n"
        "\t\t\t(   1|   1):'Same'\n"
        "TABLE(1):\n"
        "\t\t\t(   0|   2):'<08:#F1>Hi'\n"
        "\t\t\t(   1|   3):''\n"
        "\t\t\t(   2|   4):''\n"
        "ICB:\n"
        "\t\t\t0  :    ICB_PTR_ZERO(00000000) ICB_PTR(00000110) I_PTR(00000000):LEN(112)\n"
        "\t\t\t1  :    ICB_PTR_ZERO(00000028) ICB_PTR(00000138) I_PTR(00000070):LEN(64)\n"
        "INSTRUCTIONS:\n"
        "\tF0:\n"
        "\t\tI000: 002: 00000002 (00000004, 00000000) ; PUSH_CONST 'Same'\n"
        "\t\tI001: 002: 00000001 (FFFFFFFB, 00000002) ; PUSH_CONST -5\n"
        "\t\tI002: 002: 00000001 (3FC00000, 00000003) ; PUSH_CONST 1.500000f\n"
        "\t\tI003: 002: 0000005D (00000000, 00000001) ; PUSH_CONST TABLE(1)\n"
        "\t\tI004: 010: 00000000 (00000000, 00000028) ; CALL F1\n"
        "\t\tI005: 00D: 00000000 (00000000, 00000000) ; ?JUMP I000\n"
        "\t\tI006: 00C: 00000000 (00000000, 00000000) ; RETURN \n"
        "\tF1:\n"
        "\t\tI000: 002: 00000002 (00000003, 00000000) ; PUSH_CONST ''\n"
        "\t\tI001: 000: 00000007 (00000000, 00000000) ; ?PUSH_VAR 7\n"
        "\t\tI002: 002: 00000002 (00000000, 00000000) ; PUSH_CONST '\x82\xA0'\n"
        "\t\tI003: 00C: 00000000 (00000000, 00000000) ; RETURN \n";
    EXPECT_EQ(got, want);
}

TEST(SB7, ListingFlagsOddTargetsAndStopsAtUnknownNumbers) {
    Sb7Writer w;
    w.beginFunction();
    // Descriptors are 40 bytes apart, so 41 falls one byte into the second. The listing still
    // rounds it down to F1, and a warning goes to standard output.
    w.instruction(0x010, 0, 0, 41);
    // The same for a jump: instructions take 16 bytes, so 17 is one byte into I001.
    w.instruction(0x00E, 0, 0, 17);
    w.instruction(0x453, 0, 0, 0);
    // An unknown instruction code is still listed, with an empty name, and does not stop the
    // listing.
    w.instruction(0x999, 1, 2, 3);
    SB7 odd(std::make_shared<MemoryStream>(w.build()));
    MemoryStream out;
    // The warnings go to standard output and the listing to the stream, so the two can be checked
    // apart.
    testing::internal::CaptureStdout();
    odd.dump(out);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "invalid_call? invalid_jump? ");
    std::string got(out.data().begin(), out.data().end());
    EXPECT_NE(got.find("\t\tI000: 010: 00000000 (00000000, 00000029) ; CALL F1\n"), std::string::npos);
    EXPECT_NE(got.find("\t\tI001: 00E: 00000000 (00000000, 00000011) ; ?JUMP_COND I001\n"), std::string::npos);
    EXPECT_NE(got.find("\t\tI002: 453: 00000000 (00000000, 00000000) ; INFO_BOX \n"), std::string::npos);
    EXPECT_NE(got.find("\t\tI003: 999: 00000001 (00000002, 00000003) ;  \n"), std::string::npos);

    Sb7Writer bad;
    bad.beginFunction();
    // In the sample, a number push has 2 in its last word for an integer and 3 for a float. With 4
    // the value can't be shown; the file still loads, and only dump throws.
    bad.instruction(0x002, 1, 5, 4);  // a number of subtype 4
    SB7 unknown(std::make_shared<MemoryStream>(bad.build()));
    MemoryStream ignored;
    EXPECT_THROW(unknown.dump(ignored), Error);
}

TEST(SB7, HeaderListing) {
    Sample s;
    SB7 sb7(s.stream());
    // Each block shows its offset and size, and those with entries also a count: 80 bytes of
    // descriptors are 2, and 28 bytes of tables are 2. 005C is the header size, 92.
    const std::string want =
        "VERSION: 'SB7 Jun 02 2008 17:45:12' (005C)\n"
        "unk_ptr0      (A0A0A0A0)\n"
        "TextTable2    (A1A1A1A1)\n"
        "InfoCodeBlock (00000110, 80, 2)\n"
        "unk_ptr1:     (A2A2A2A2)\n"
        "TextTable     (00000160, 28, 2)\n"
        "Instructions  (00000060, 176)\n"
        "Text          (00000180, 35)\n"
        "unk_ptr2:     (A3A3A3A3)\n"
        "unk_ptr3:     (A4A4A4A4)\n";
    EXPECT_EQ(sb7.headerListing(), want);
    testing::internal::CaptureStdout();
    sb7.dumpHeader();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), want);
}

TEST(SB7, EmptyScript) {
    Sb7Writer w;
    Bytes file = w.build();
    SB7 sb7(std::make_shared<MemoryStream>(file));
    EXPECT_TRUE(sb7.tableStrings.empty());
    EXPECT_TRUE(sb7.instructionStrings.empty());
    Bytes out = dataOf(sb7.toStream());
    // With no blocks at all, just the padded header is left.
    EXPECT_EQ(out.size(), 0x60u);
    // The first 32 bytes are skipped because the writer puts in its own version.
    EXPECT_EQ(Bytes(out.begin() + 32, out.end()), Bytes(file.begin() + 32, file.begin() + 0x60));
}

// Damaged files: each gives an error, none a crash.
TEST(SB7, DamagedFiles) {
    Sample s;
    // Each case starts from an intact copy with one word changed, so its error has a single cause.
    auto patched = [&](size_t at, uint32_t value) {
        Bytes b = s.file;
        storeU32(b.data() + at, value);
        return b;
    };
    // The offset FFFFFFF0 plus 28 would wrap to 12 in 32 bits and seem to fit, so the range check
    // has to survive overflow. The word at 0x164 is where table 1 starts and so where table 0
    // ends: 36 takes table 0 past the 28-byte block, while 0x1000 is reported as an overlap.
    struct Case {
        Bytes file;
        const char* message;  // a part of the error's message
    } cases[] = {
        {Bytes(s.file.begin(), s.file.begin() + 0x50), "too short for its 92-byte header (80 bytes)"},
        {patched(0x40, 0xFFFFFFF0), "the text-table block (offset FFFFFFF0, 28 bytes) runs past the end"},
        {patched(0x3C, 0x7FFFFFFF), "the text-table block (offset 00000160, 2147483647 bytes) runs past the end"},
        {patched(0x50, 5000), "the string block (offset 00001388) starts past the end of the file (422 bytes)"},
        {patched(0x48, 0x180), "the instruction block (offset 00000180, 176 bytes) runs past the end"},
        {patched(0x2C, 0xFFFFFFFF), "the function-descriptor block (offset 00000110, 4294967295 bytes)"},
        {patched(0x44, 0x18), "the instruction block of 24 bytes is not made of 16-byte instructions"},
        {patched(0x38, 0x40000000), "1073741824 text tables don't fit the text-table block of 28 bytes"},
        {patched(0x164, 36), "text table 0 (offset 8) runs past the text-table block of 28 bytes"},
        {patched(0x164, 0x1000), "the text tables overlap"},
        // The speech code at 9 loses its parameter to the shorter block.
        {patched(0x4C, 12), "the string at 00000009 (pointed to from 00000170) is damaged: Read error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            // Loading alone must throw; no string is asked for afterwards.
            SB7 loaded(std::make_shared<MemoryStream>(c.file));
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

TEST(SB7, DescendingDirectoryMakesAnEmptyTable) {
    Sample s;
    Bytes b = s.file;
    storeU32(b.data() + 0x160, 20);  // table 0 now [20, 16): empty
    SB7 sb7(std::make_shared<MemoryStream>(b));
    EXPECT_TRUE(sb7.getTable(0).empty());
    // Only the three references of table 1, from 16 to 28, are left.
    EXPECT_EQ(sb7.tableStrings.size(), 3u);
}

TEST(SB7, OverlappingTablesAreRefused) {
    // A directory that zig-zags over one block makes every table span it.
    Sb7Writer w;
    uint32_t a = w.addString("a");
    w.addTable({a, a, a});
    w.addTable({a, a, a});
    w.addTable({a, a, a});
    Sb7Writer::Layout layout;
    Bytes file = w.build(&layout);
    // The block has 12 directory bytes and nine references, 48 bytes. The new entries make table 0
    // run from 0 to 12, table 1 from 12 back to 0 (empty) and table 2 from 0 to 48. Together that
    // is 60 bytes, more than the block holds.
    storeU32(file.data() + layout.tableOffset + 0, 0);
    storeU32(file.data() + layout.tableOffset + 4, 12);
    storeU32(file.data() + layout.tableOffset + 8, 0);
    EXPECT_THROW(SB7(std::make_shared<MemoryStream>(file)), Error);
}

TEST(SB7, UnwritableLayoutsAreRefused) {
    Sample s;
    // A pointer slot inside the string block.
    SB7 sb7(s.stream());
    // Updating this slot would overwrite string data, so the write must refuse it.
    sb7.tableStrings[0].pointerOffset = s.layout.textOffset;
    EXPECT_THROW(sb7.toStream(), Error);
    // A string block that starts inside the header.
    Bytes b = s.file;
    // 0x40 lies inside the 92-byte header. Such a file still loads; only writing it back is
    // refused.
    storeU32(b.data() + 0x50, 0x40);
    storeU32(b.data() + 0x4C, 0);
    SB7 early(std::make_shared<MemoryStream>(b));
    EXPECT_THROW(early.toStream(), Error);
}

TEST(SB7Tool, DumpPrintsHeaderAndListing) {
    Sample s;
    test::TempDir dir;
    test::writeFile(dir / "script.sb7", s.file);
    SB7 sb7(s.stream());
    MemoryStream listing;
    sb7.dump(listing);
    std::string out = test::runOk({test::toolPath(), "sb7", "dump", (dir / "script.sb7").string()});
    // The tool prints the header listing first and the script listing straight after it, with
    // nothing in between.
    EXPECT_EQ(out, sb7.headerListing() + std::string(listing.data().begin(), listing.data().end()));
}

TEST(SB7Tool, Errors) {
    test::TempDir dir;
    test::writeFile(dir / "short.sb7", std::string("SB7"));
    test::RunResult bad = test::run({test::toolPath(), "sb7", "dump", (dir / "short.sb7").string()});
    // A file that can't be read gives exit code 1 and just the error line; a wrong command gives 2
    // and the usage text.
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.err, "SB7: the file is too short for its 92-byte header (3 bytes)\n");
    test::RunResult usage = test::run({test::toolPath(), "sb7", "list"});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_NE(usage.err.find("quorvex-tool sb7 dump FILE"), std::string::npos);
}

}  // namespace
}  // namespace quorvex
