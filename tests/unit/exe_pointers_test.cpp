// The pointer sub-step of the executable job: its file readers, the
// freeing and placing of texts, the rewriting of pointer words and
// instruction pairs, raw data patches and the reserved journal areas.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "jobs/exe/image.h"
#include "jobs/exe/pointers.h"
#include "support/error_of.h"
#include "support/exe_readback.h"
#include "support/pfs_archive.h"
#include "support/temp_dir.h"
#include "util/error.h"
#include "util/tocommon/run/progress.h"
#include "util/tocommon/run/work_area.h"
#include "util/vfs/memory_stream.h"

namespace quorvex {
namespace {

using exe::PATCH_INFO;
using exe::PointerPatcher;
using test::errorOf;
using test::mipsImmediate;
using test::mipsLui;
using test::pairAddress;

// MIPS register numbers. The instruction builders place them in the rs and rt fields, so a test
// can tell whether a rewritten pair still works on the registers it had before.
constexpr unsigned kA0 = 4, kA1 = 5, kV0 = 2;

// A main executable reaching past the journal and place areas, an overlay
// of 64 KiB, and the free-space lists over them. Every test runs in a fresh
// working directory (the action log).
class ExePointers : public testing::Test {
protected:
    // The executable's buffer ends exactly where the overlay window begins: 0x64B87F is its last
    // byte and 0x64B880 is offset 0 of the loaded overlay. AddressModelBoundary depends on the two
    // meeting without a gap.
    static constexpr uint32_t kExeEnd = 0x64B880;
    static constexpr uint32_t kOverlaySize = 0x10000;

    void SetUp() override {
        // The 0xEE fill makes untouched bytes recognisable, so zeros found after a pass must have
        // been written by it. The image is built over this same stream, which is why the stream is
        // created first and results can be read back from it.
        exeBytes = std::make_shared<MemoryStream>(std::vector<uint8_t>(kExeEnd - exe::kExeBase, 0xEE));
        image.emplace(exeBytes, nullptr);
    }

    // Copies the bytes at the moment of the call, so a view has to be taken after the pass it is
    // meant to show. Later writes do not appear in it.
    test::ProgramView exeView() const {
        return {std::vector<uint8_t>(exeBytes->data().begin(), exeBytes->data().end()), exe::kExeBase};
    }
    // Uses the overlay's own base, so offset 0x100 of an overlay is looked up as address 0x64B980
    // and offset 0x1000 as 0x64C880.
    test::ProgramView overlayView(const std::shared_ptr<MemoryStream>& overlay) const {
        return {std::vector<uint8_t>(overlay->data().begin(), overlay->data().end()), exe::kOverlayBase};
    }
    static std::shared_ptr<MemoryStream> makeOverlay(uint8_t fill) {
        return std::make_shared<MemoryStream>(std::vector<uint8_t>(kOverlaySize, fill));
    }
    static void put(Stream& stream, uint64_t offset, uint32_t word) {
        stream.setPosition(offset);
        stream.writeU32(word);
    }
    // Takes a memory address, while the helpers on streams take offsets: 0x510000 minus the base
    // 0xFFF00 writes at offset 0x410100.
    void putExe(uint32_t address, uint32_t word) { put(*exeBytes, address - exe::kExeBase, word); }
    // Writes size + 1 bytes so that the closing NUL from c_str goes along; without it a reader
    // would run on into the fill bytes.
    static void putText(Stream& stream, uint64_t offset, const std::string& text) {
        stream.setPosition(offset);
        stream.writeExact(text.c_str(), text.size() + 1);
    }

    // Runs one pass with the given translation files.
    std::string runPass(PointerPatcher& patcher, const std::string& name, const StreamPtr& overlay,
                        const std::map<std::string, std::string>& files) {
        FS::initialise(test::makePatchArchive(files));
        testing::internal::CaptureStdout();
        // A thrown error comes back as its message and success as "(no error)", so control reaches
        // the next line either way. The capture started above must be ended there, or the next
        // CaptureStdout would fail.
        std::string error = errorOf([&] { patcher.pass(name, overlay); });
        output = testing::internal::GetCapturedStdout();
        return error;
    }

    // Declared first and so destroyed last, after the image and the streams are gone.
    test::TempDir dir{true};
    std::shared_ptr<MemoryStream> exeBytes;
    // Optional because it can be built only once exeBytes exists, and because a test may replace
    // it to start again with fresh free-space lists.
    std::optional<exe::ExeImage> image;
    // Holds what the latest runPass printed; another call overwrites it.
    std::string output;
};

TEST(ExePointerFile, LinesAndReferences) {
    // Each line is start-length:references, with the numbers in hexadecimal, so "-10" is a length
    // of 16. The sample mixes in outer blanks, a CRLF, an empty line, a doubled comma and a tab,
    // which the parser has to tolerate.
    auto lines = exe::parsePointerFile(
        "  00401000-10:00402000, 00403004_00403000 \r\n"
        "\n"
        "00401010-8 : 00404000,,\t00405008_00405000EXTRA\n"
        "00401020-4:\n");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].start, 0x401000u);
    EXPECT_EQ(lines[0].length, 0x10u);
    // A reference is either one address, a pointer word, marked with kNoLui, or two addresses
    // joined by an underscore. In the joined form the lower instruction comes first and its LUI
    // second.
    EXPECT_EQ(lines[0].refs, (std::vector<PATCH_INFO>{{0x402000, exe::kNoLui}, {0x403004, 0x403000}}));
    EXPECT_EQ(lines[1].length, 8u);
    // Characters after the seventeenth are ignored; empty references too.
    EXPECT_EQ(lines[1].refs, (std::vector<PATCH_INFO>{{0x404000, exe::kNoLui}, {0x405008, 0x405000}}));
    // A colon with nothing after it is a valid line with no references, whereas a line lacking the
    // colon is refused below.
    EXPECT_TRUE(lines[2].refs.empty());

    // The length of a reference decides its kind: 8 characters make a pointer word and 17 (8 + 1 +
    // 8) make a pair. So 7 characters and 16 characters are both refused, and with a full 17 the
    // middle character must be the underscore.
    const std::vector<std::pair<std::string, std::string>> bad{
        {"00401000-10:0040200G", "Invalid char"},
        {"0040100X-10:00402000", "Invalid char"},
        {"00401000-10:00402000X00403000", "Invalid INSTRUCTION patch"},
        {"00401000-10:0040200", "Invalid pointer reference: '0040200'"},
        {"00401000-10:00402000_0040300", "Invalid pointer reference: '00402000_0040300'"},
        {"00401000:00402000", "Invalid pointer line: '00401000:00402000'"},
        {"00401000-10", "Invalid pointer line: '00401000-10'"},
    };
    for (const auto& [line, message] : bad) EXPECT_EQ(errorOf([&] { exe::parsePointerFile(line); }), message) << line;
}

TEST(ExeTextFile, LineKindsInOrder) {
    auto items = exe::parseTextFile(
        "# a comment\n"
        "// another\n"
        "/* a block\n"
        "00400000:'not a text, inside the block'\n"
        "*/ the block ends\n"
        "  00401000:'Hola\\nmundo'  \r\n"
        "$$:00402000:UINT :0x10, 0x20\n"
        "00401010: 'it''s <BUTTON:cross>'\n"
        "@@ the end\n"
        "this line would be an invalid text\n");
    ASSERT_EQ(items.size(), 3u);
    // The file holds a backslash followed by an n; the parser turns these two characters into one
    // newline and drops the blanks outside the quotes.
    EXPECT_EQ(std::get<exe::TextLine>(items[0]), (exe::TextLine{0x401000, "Hola\nmundo"}));
    // The type is matched without regard to case or outer blanks, so "UINT " counts as uint. Each
    // value becomes four bytes, lowest first.
    EXPECT_EQ(std::get<exe::RawPatch>(items[1]), (exe::RawPatch{0x402000, {0x10, 0, 0, 0, 0x20, 0, 0, 0}}));
    // Everything between the first and the last quote.
    EXPECT_EQ(std::get<exe::TextLine>(items[2]), (exe::TextLine{0x401010, "it''s <BUTTON:cross>"}));
}

TEST(ExeTextFile, Errors) {
    // A text needs two separate quotes, so a single one is refused both in a text line and in a
    // string patch. A raw patch is split at its colons, so a missing value and a colon inside a
    // quoted value both give the wrong number of parts.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"00401000:Hola", "Invalid text"},
        {"00401000", "Invalid text"},
        {"00401000:'Hola", "Invalid text"},
        {"0040100Z:'Hola'", "Invalid char"},
        {"$$:00402000:stringz:Hola", "Invalid exepatch stringz"},
        {"$$:00402000:string:'", "Invalid exepatch stringz"},
        {"$$:00402000: Double :1", "Tipo inválido: 'Double'"},
        {"$$:00402000:float:1.5x", "Invalid float value: '1.5x'"},
        {"$$:00402000:uint", "Invalid exepatch line: '$$:00402000:uint'"},
        {"$$:00402000:stringz:'a:b'", "Invalid exepatch line: '$$:00402000:stringz:'a:b''"},
    };
    for (const auto& [line, message] : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(errorOf([&] { exe::parseTextFile(line); }), message) << line;
        std::string printed = testing::internal::GetCapturedStdout();
        // For a text without quotes the parser also prints the offending part, in brackets and
        // padded with blanks; this is checked for one case.
        if (line == "00401000:Hola") {
            EXPECT_EQ(printed, "[Hola]      \n");
        }
    }
}

TEST(ExeTextFile, RawPatchTypes) {
    using Bytes = std::vector<uint8_t>;
    // "string" writes the quoted characters alone and "stringz" adds a NUL, so an empty stringz is
    // still one byte. Integers are cut to their width and written lowest byte first: 0x1234 as a
    // ubyte leaves 0x34, and -2 as a ushort is 0xFFFE, written FE FF. Floats are 32-bit IEEE
    // values: 1.25 is 0x3FA00000, written 00 00 A0 3F.
    const std::vector<std::tuple<std::string, std::string, Bytes>> cases{
        {"string", " 'Ab<0A>' ", Bytes{'A', 'b', '<', '0', 'A', '>'}},
        {"stringz", "'Ab'", Bytes{'A', 'b', 0}},
        {"StringZ", "''", Bytes{0}},
        {"ubyte", "1, 0xFF, 0x1234, -1", Bytes{1, 0xFF, 0x34, 0xFF}},
        {"ushort", "0x1234,-2", Bytes{0x34, 0x12, 0xFE, 0xFF}},
        {"uint", "0x10, 0x20", Bytes{0x10, 0, 0, 0, 0x20, 0, 0, 0}},
        {"uint", "0b101,-1", Bytes{5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"float", "1.25, -2", Bytes{0, 0, 0xA0, 0x3F, 0, 0, 0, 0xC0}},
    };
    for (const auto& [type, values, bytes] : cases)
        EXPECT_EQ(exe::rawPatchBytes(type, values), bytes) << type << values;
}

TEST(ExeReserved, JournalAreasAreRefused) {
    // Both sides of both limits are tested, since the areas include their start and exclude their
    // end: 0x5838D0 up to 0x5B64D0, and 0x5406D0 up to 0x540898. The second spans 0x1C8 bytes,
    // room for 114 pointer words.
    const std::vector<std::pair<uint32_t, std::string>> cases{
        {0x5838CF, "(no error)"},
        {0x5838D0, "Área reservada para journal 0x005838D0"},
        {0x5B64CF, "Área reservada para journal 0x005B64CF"},
        {0x5B64D0, "(no error)"},
        {0x5406CF, "(no error)"},
        {0x5406D0, "Área reservada para punteros de journal 0x005406D0"},
        {0x540897, "Área reservada para punteros de journal 0x00540897"},
        {0x540898, "(no error)"},
    };
    for (const auto& [address, message] : cases)
        EXPECT_EQ(errorOf([&] { exe::checkReserved(address); }), message) << std::hex << address;
}

TEST_F(ExePointers, AddressModelBoundary) {
    auto overlay = makeOverlay(0);
    image->loadOverlay(overlay);
    // streamAt does two things: it picks the stream that owns the address and moves it to the
    // matching offset, so a caller can write straight away. Comparing addresses proves that it is
    // the very same stream object.
    EXPECT_EQ(&image->streamAt(0x64B87F), exeBytes.get());
    EXPECT_EQ(exeBytes->position(), 0x64B87Fu - 0xFFF00u);
    EXPECT_EQ(&image->streamAt(0x64B880), overlay.get());
    EXPECT_EQ(overlay->position(), 0u);
    EXPECT_EQ(exe::addrToOffset(0xFFF00), 0u);
    EXPECT_EQ(errorOf([] { exe::addrToOffset(0xFFEFF); }),
              "Address 0x000FFEFF lies before the main executable (0x000FFF00)");
    // Loading a null overlay unloads the current one. Addresses from 0x64B880 up then have no
    // stream behind them, and asking for one is an error.
    image->loadOverlay(nullptr);
    EXPECT_EQ(errorOf([&] { image->streamAt(0x64B880); }), "Can't write in non loaded OVL");
}

// A text area of 16 bytes, one pointer word and one instruction pair, and a
// translation for the area: the area is zeroed and freed, the translation
// lands at the lowest free address (the area itself) and both references
// lead to it.
TEST_F(ExePointers, MainPassRelocatesTextAndReferences) {
    // The LUI and its partner stand 8 bytes apart, so the pair must be found through the two
    // addresses of the reference and not by looking at neighbouring words.
    const uint32_t area = 0x500000, word = 0x510000, lui = 0x400000, lower = 0x400008;
    putText(*exeBytes, area - exe::kExeBase, "Hello there");
    putExe(word, area);
    putExe(lui, mipsLui(kA0, 0x0050));
    // The base register is a0 and the target a1. With two different registers, a rewrite that
    // mixed up the rs and rt fields would show in the checks below.
    putExe(lower, mipsImmediate(test::kOpAddiu, kA0, kA1, 0x0000));

    PointerPatcher patcher(*image);
    // The pass name selects the input: exe/pointers/main.txt gives the areas and references, and
    // the files under exe/ttexts/main give the translations.
    EXPECT_EQ(runPass(patcher, "main", nullptr,
                      {{"exe/pointers/main.txt", "00500000-10:00510000,00400008_00400000\n"},
                       {"exe/ttexts/main/a.txt", "00500000:'Hola'\n"}}),
              "(no error)");

    test::ProgramView view = exeView();
    EXPECT_EQ(view.text(area), "Hola");
    // "Hola" with its NUL takes 5 bytes; zeros up to byte 15 show that the rest of the old English
    // text was wiped too.
    for (uint32_t a = area + 4; a < area + 16; ++a) EXPECT_EQ(view.bytes[a - view.base], 0) << std::hex << a;
    EXPECT_EQ(view.bytes[area + 16 - view.base], 0xEE);  // past the area: untouched
    EXPECT_EQ(view.word(word), area);
    const uint32_t upper = view.word(lui), low = view.word(lower);
    EXPECT_EQ(pairAddress(upper, low), area);
    // The lower instruction went in as ADDIU and comes out as ORI, with the registers kept and
    // only the opcode and immediate changed.
    EXPECT_EQ(test::opcodeOf(low), test::kOpOri);
    EXPECT_EQ(test::rsOf(low), kA0);
    EXPECT_EQ(test::rtOf(low), kA1);
    EXPECT_EQ(test::rtOf(upper), kA0);
    // The rest of the area stays free for later texts.
    EXPECT_EQ(image->exeRanges.ranges(), (std::map<uint32_t, int32_t>{{area + 5, 11}}));

    std::string log = test::readText(dir / "logs/action.log");
    EXPECT_NE(log.find("process_ptr_recalc(1):exe/ttexts/main\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("process_ptr_recalc.processTexts(0):a.txt\r\n"), std::string::npos) << log;
}

// LUI a0 and ADDIU a0 rewritten for a new address whose bit 15 is set: the
// LUI takes the upper half unchanged, the ADDIU becomes ORI.
TEST_F(ExePointers, AddiuBecomesOriWithoutCarryCorrection) {
    const uint32_t lui = 0x400000, lower = 0x400010;
    putExe(lui, mipsLui(kA0, 0x0051));                               // the English text at 0x50FFF0:
    putExe(lower, mipsImmediate(test::kOpAddiu, kA0, kA0, 0xFFF0));  // 0x510000 - 0x10
    // This test runs the stages by hand, in the order they need: beginPass, then the references,
    // then a free range, then the text. The free range is added directly, which fixes the new
    // address at 0x5BE810.
    PointerPatcher patcher(*image);
    patcher.beginPass("main");
    patcher.addPointerLines({{0x50FFF0, 0x10, {{lower, lui}}}});
    image->exeRanges.add(0x5BE810, 0x20);
    patcher.placeText("Nuevo", {0x50FFF0});

    test::ProgramView view = exeView();
    EXPECT_EQ(view.text(0x5BE810), "Nuevo");
    EXPECT_EQ(view.word(lui), 0x3C04005Bu);    // lui a0, 0x005B
    // ADDIU would sign-extend 0xE810 and give 0x5AE810, 64 KiB too low, unless the LUI held 0x5C.
    // ORI does not extend the sign, so the plain upper half 0x5B is right.
    EXPECT_EQ(view.word(lower), 0x3484E810u);  // ori a0, a0, 0xE810
    EXPECT_EQ(pairAddress(view.word(lui), view.word(lower)), 0x5BE810u);
}

TEST_F(ExePointers, EveryLowerInstructionKind) {
    PointerPatcher patcher(*image);
    patcher.beginPass("main");
    // ADDI and ADDIU read their immediate as signed and ORI as unsigned. Rewriting all three to
    // ORI lets one way of splitting the address serve them all.
    const std::vector<unsigned> kinds{test::kOpAddi, test::kOpAddiu, test::kOpOri};
    std::vector<PATCH_INFO> refs;
    for (size_t i = 0; i < kinds.size(); ++i) {
        // Every pair gets a LUI of its own, 0x10 bytes from the next, because a second change to
        // the same LUI is refused.
        uint32_t lui = 0x400000 + 0x10 * static_cast<uint32_t>(i);
        putExe(lui, mipsLui(kV0, 0x0050));
        putExe(lui + 4, mipsImmediate(kinds[i], kV0, kV0, 0x1000));
        refs.push_back({lui + 4, lui});
    }
    patcher.addPointerLines({{0x501000, 0x8, refs}});
    // The low half 0x8000 is the smallest with bit 15 set. Taken as signed, it would lead to
    // 0x5B8000 instead of 0x5C8000.
    image->exeRanges.add(0x5C8000, 0x100);
    patcher.placeText("Texto", {0x501000});
    test::ProgramView view = exeView();
    for (const PATCH_INFO& ref : refs) {
        EXPECT_EQ(pairAddress(view.word(ref.lui), view.word(ref.at)), 0x5C8000u);
        EXPECT_EQ(view.word(ref.at) >> 26, test::kOpOri);
    }
}

TEST_F(ExePointers, SameTextPlacedOnceForBothAddresses) {
    putExe(0x510000, 0x500000);
    putExe(0x510004, 0x500010);
    PointerPatcher patcher(*image);
    // The equal texts stand in two different files, so the sharing has to work across the files of
    // a pass.
    EXPECT_EQ(runPass(patcher, "main", nullptr,
                      {{"exe/pointers/main.txt", "00500000-10:00510000\n00500010-10:00510004\n"},
                       {"exe/ttexts/main/a.txt", "00500000:'Salir del juego'\n"},
                       {"exe/ttexts/main/b.txt", "00500010:'Salir del juego'\n"}}),
              "(no error)");
    test::ProgramView view = exeView();
    EXPECT_EQ(view.word(0x510000), 0x500000u);
    // This word pointed to 0x500010 and now leads to the shared copy. "Salir del juego" has 15
    // characters, so with its NUL it fills the first 16-byte area exactly.
    EXPECT_EQ(view.word(0x510004), 0x500000u);
    EXPECT_EQ(view.text(0x500000), "Salir del juego");
    // One copy: the 32 freed bytes less 16.
    EXPECT_EQ(image->exeRanges.totalFree(), 16);
}

TEST_F(ExePointers, TextWithoutLengthEndsTheJob) {
    PointerPatcher patcher(*image);
    // The text's address is not the start of any line in the pointer file, so there is no area for
    // it to replace. The error names the file and line of the text.
    EXPECT_EQ(
        runPass(patcher, "main", nullptr,
                {{"exe/pointers/main.txt", "00500000-10:00510000\n"}, {"exe/ttexts/main/a.txt", "00123450:'Hola'\n"}}),
        "exe/ttexts/main/a.txt:1: No text length for the address 0x00123450");
    EXPECT_NE(output.find("pointer without length: '00123450'     \n"), std::string::npos) << output;
}

TEST_F(ExePointers, RawPatchesAndASecondPatchOfOneAddress) {
    PointerPatcher patcher(*image);
    // An empty pointer file is accepted, and raw patches need no pointer line for the addresses
    // they write.
    EXPECT_EQ(runPass(patcher, "main", nullptr,
                      {{"exe/pointers/main.txt", ""},
                       {"exe/ttexts/main/a.txt",
                        "$$:00520000:uint:0x10,0x20\n"
                        "$$:00520010:ubyte:1,2\n"
                        "$$:00520010:ushort:0x0403\n"}}),
              "(no error)");
    test::ProgramView view = exeView();
    const std::vector<uint8_t> eight(view.bytes.begin() + (0x520000 - 0xFFF00),
                                     view.bytes.begin() + (0x520008 - 0xFFF00));
    EXPECT_EQ(eight, (std::vector<uint8_t>{0x10, 0, 0, 0, 0x20, 0, 0, 0}));
    // Patches are written in file order and the later one wins: 0x0403 as a ushort puts 03 04 over
    // the earlier 01 02. The repeated address brings a warning and does not stop the pass.
    EXPECT_EQ(view.bytes[0x520010 - 0xFFF00], 0x03);  // written again
    EXPECT_EQ(view.bytes[0x520011 - 0xFFF00], 0x04);
    EXPECT_NE(output.find("\nWARNING: Already patched address 0x00520010\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("Already patched address 0x00520000"), std::string::npos) << output;
}

TEST_F(ExePointers, ReferencesIntoJournalAreasAreReportedAndSkipped) {
    putExe(0x510000, 0x500000);
    putExe(0x5406D0, 0x541000);
    putExe(0x590000, 0x500000);
    PointerPatcher patcher(*image);
    // The usable reference stands second, after a refused one, so the pass must carry on past a
    // failure to reach it.
    EXPECT_EQ(runPass(patcher, "main", nullptr,
                      {{"exe/pointers/main.txt", "00500000-10:005406D0,00510000,00590000,00700000\n"},
                       {"exe/ttexts/main/a.txt", "00500000:'Hola'\n"}}),
              "(no error)");
    test::ProgramView view = exeView();
    // The word keeps 0x541000, which differs from the new text's address, so a write here would be
    // noticed.
    EXPECT_EQ(view.word(0x5406D0), 0x541000u);
    EXPECT_EQ(view.word(0x590000), 0x500000u);
    EXPECT_EQ(view.word(0x510000), 0x500000u);
    // These refusals are printed and the pass goes on, unlike the instruction errors tested
    // further down, which end it.
    EXPECT_NE(output.find("p_32: 'Área reservada para punteros de journal 0x005406D0'\n"), std::string::npos);
    EXPECT_NE(output.find("p_32: 'Área reservada para journal 0x00590000'\n"), std::string::npos);
    // No overlay is loaded in the "main" pass.
    EXPECT_NE(output.find("p_32: 'Can't write in non loaded OVL'\n"), std::string::npos) << output;
}

TEST_F(ExePointers, WarningForATextWithoutReferences) {
    PointerPatcher patcher(*image);
    // The area has a length but no references. The text can be placed, so the pass succeeds and
    // merely warns that nothing will lead to it.
    EXPECT_EQ(runPass(patcher, "main", nullptr,
                      {{"exe/pointers/main.txt", "00500000-10:\n"}, {"exe/ttexts/main/a.txt", "00500000:'Hola'\n"}}),
              "(no error)");
    EXPECT_NE(output.find("WARNING!: no patches for pointer 0x00500000\n"), std::string::npos) << output;
}

TEST_F(ExePointers, InstructionErrors) {
    struct Case {
        uint32_t upper, lower;
        std::string refs, message;
    };
    // The first case has opcode 0x23, which is none of ADDI, ADDIU or ORI. The second has an ORI
    // where the LUI should be. In the third two lower instructions name one LUI, and the second of
    // them is refused.
    const std::vector<Case> cases{
        {mipsLui(kA0, 0x50), mipsImmediate(0x23, kA0, kA0, 0), "00400004_00400000", "Invalid load lower instruction"},
        {mipsImmediate(test::kOpOri, 0, kA0, 0x50), mipsImmediate(test::kOpAddiu, kA0, kA0, 0), "00400004_00400000",
         "Invalid LUI instruction"},
        {mipsLui(kA0, 0x50), mipsImmediate(test::kOpAddiu, kA0, kA0, 0), "00400004_00400000,00400008_00400000",
         "Already patched lui in position 0x00400000"},
    };
    for (const Case& c : cases) {
        // All three words are written again in each round, since an earlier case may have changed
        // some of them before it failed.
        putExe(0x400000, c.upper);
        putExe(0x400004, c.lower);
        putExe(0x400008, c.lower);
        // A new image brings new free-space lists, so space freed in one case does not reach the
        // next. The patcher refers to the image and is therefore made after it.
        image.emplace(exeBytes, nullptr);
        PointerPatcher patcher(*image);
        // The error points to the line of the pointer file that holds the bad reference, although
        // it is the text that sets off the rewriting.
        EXPECT_EQ(runPass(patcher, "main", nullptr,
                          {{"exe/pointers/main.txt", "00500000-10:" + c.refs + "\n"},
                           {"exe/ttexts/main/a.txt", "00500000:'Hola'\n"}}),
                  "exe/pointers/main.txt:1: " + c.message);
    }
}

// An overlay pass: a translation that fits stays in the overlay, one that
// does not goes to the main executable; references in the overlay lead to
// both.
TEST_F(ExePointers, OverlayTextsStayInTheOverlayWhenTheyFit) {
    auto overlay = makeOverlay(0x11);
    put(*overlay, 0x100, 0x64C880);  // pointer word to the first text
    put(*overlay, 0x104, 0x64C890);  // and to the second
    putText(*overlay, 0x1000, "Attack");
    putText(*overlay, 0x1010, "Guard");
    image->exeRanges.add(0x5C8000, 0x100);
    PointerPatcher patcher(*image);
    // The two adjoining areas give 32 bytes. "Atacar" needs 7 with its NUL and fits; the long text
    // needs 41 and must go to the range in the main executable.
    EXPECT_EQ(
        runPass(patcher, "btl", overlay,
                {{"exe/pointers/btl.txt", "0064C880-10:0064B980\n0064C890-10:0064B984\n"},
                 {"exe/ttexts/btl/a.txt", "0064C880:'Atacar'\n0064C890:'Ponerse en guardia con el escudo en alto'\n"}}),
        "(no error)");
    test::ProgramView view = overlayView(overlay);
    EXPECT_EQ(view.word(0x64B984), 0x5C8000u);
    EXPECT_EQ(exeView().text(0x5C8000), "Ponerse en guardia con el escudo en alto");
    const uint32_t attack = view.word(0x64B980);
    // Any place in the 32 freed bytes is accepted, so the test does not tie itself to the exact
    // order of placing.
    ASSERT_TRUE(attack >= 0x64C880 && attack < 0x64C8A0) << std::hex << attack;
    EXPECT_EQ(view.text(attack), "Atacar");
}

// Free ranges of 10 and 5 bytes and translations of 9 and 4 bytes: placed
// longest first, both fit in the overlay; the short one placed first would
// take the front of the 10-byte range and push the long one out.
TEST_F(ExePointers, LongestTextsArePlacedFirst) {
    auto overlay = makeOverlay(0x11);
    put(*overlay, 0x100, 0x64C880);  // pointer word to the 10-byte text
    put(*overlay, 0x104, 0x64C890);  // and to the 5-byte one
    putText(*overlay, 0x1000, "Withdraw");
    putText(*overlay, 0x1010, "Def");
    image->exeRanges.add(0x5C8000, 0x100);
    PointerPatcher patcher(*image);
    // The lengths are hexadecimal, so "A" is 10 bytes. With their NULs the texts need 10 and 5
    // bytes and fill the two ranges exactly. The short one comes first in the file, so file order
    // alone would fail.
    EXPECT_EQ(runPass(patcher, "btl", overlay,
                      {{"exe/pointers/btl.txt", "0064C880-A:0064B980\n0064C890-5:0064B984\n"},
                       {"exe/ttexts/btl/a.txt", "0064C880:'Huir'\n0064C890:'Defensiva'\n"}}),
              "(no error)");
    test::ProgramView view = overlayView(overlay);
    // Each text ends up in the area the other had, and both pointer words follow.
    EXPECT_EQ(view.word(0x64B984), 0x64C880u);
    EXPECT_EQ(view.text(0x64C880), "Defensiva");
    EXPECT_EQ(view.word(0x64B980), 0x64C890u);
    EXPECT_EQ(view.text(0x64C890), "Huir");
    // The range in the main executable is still whole, which shows that neither text fell back to
    // it.
    EXPECT_EQ(image->exeRanges.ranges(), (std::map<uint32_t, int32_t>{{0x5C8000, 0x100}}));
}

// BTL and FIELD name the same text address and hold a LUI at the same
// address: each overlay's references are applied to its own file only.
TEST_F(ExePointers, EachOverlayKeepsItsOwnReferences) {
    auto btl = makeOverlay(0x22);
    auto field = makeOverlay(0x33);
    for (const auto& overlay : {btl, field}) {
        put(*overlay, 0x200, mipsLui(kA0, 0x0065));
        // The immediate is negative, so the LUI is one higher than the address suggests: 0x650000
        // - 0x3780 = 0x64C880. Offsets 0x200 and 0x208 are the addresses 0x64BA80 and 0x64BA88.
        put(*overlay, 0x208, mipsImmediate(test::kOpAddiu, kA0, kA0, 0xC880 - 0x10000));
    }
    putText(*btl, 0x1000, "Run");
    putText(*field, 0x1000, "Talk to the innkeeper");
    put(*btl, 0x300, 0x64C880);  // a BTL-only pointer word; FIELD holds other data there
    image->exeRanges.add(0x5C8000, 0x100);

    // One patcher serves both passes on purpose. The second must start with no references or
    // patched LUIs left from the first, or the LUI at 0x64BA80 would count as already patched.
    PointerPatcher patcher(*image);
    EXPECT_EQ(runPass(patcher, "btl", btl,
                      {{"exe/pointers/btl.txt", "0064C880-8:0064BA88_0064BA80,0064BB80\n"},
                       {"exe/ttexts/btl/a.txt", "0064C880:'Huir'\n"}}),
              "(no error)");
    EXPECT_EQ(runPass(patcher, "field", field,
                      {{"exe/pointers/field.txt", "0064C880-18:0064BA88_0064BA80\n"},
                       {"exe/ttexts/field/a.txt", "0064C880:'Hablar con el posadero'\n"}}),
              "(no error)");

    test::ProgramView btlView = overlayView(btl), fieldView = overlayView(field);
    EXPECT_EQ(btlView.text(pairAddress(btlView.word(0x64BA80), btlView.word(0x64BA88))), "Huir");
    EXPECT_EQ(btlView.text(btlView.word(0x64BB80)), "Huir");
    EXPECT_EQ(fieldView.text(pairAddress(fieldView.word(0x64BA80), fieldView.word(0x64BA88))),
              "Hablar con el posadero");
    // The fill is intact, so the pointer word listed for BTL alone was not applied to FIELD.
    EXPECT_EQ(fieldView.word(0x64BB80), 0x33333333u);
    // FIELD's area is its own length: all 0x18 bytes were freed in FIELD.
    EXPECT_EQ(fieldView.text(0x64C880), "Hablar con el posadero");
}

}  // namespace
}  // namespace quorvex
