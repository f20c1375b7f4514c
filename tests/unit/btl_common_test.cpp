// The text-record files of the battle translation, the 288-byte records they
// become, and the enemy list.
#include "jobs/btl_common.h"

#include <gtest/gtest.h>

#include <string>

#include "jobs/btl_enm.h"
#include "support/error_of.h"
#include "util/vfs/memory_stream.h"

namespace quorvex {
namespace {

using test::errorOf;

// `what` labels the case in failure output, `text` is a whole record file, and `expected` pairs
// each offset with its name and description.
struct RecordFileCase {
    const char* what;
    const char* text;
    TextRecords expected;
};

// In the first text the header after '##' is '0x0120': two characters are skipped unseen and
// '0120' is read as hexadecimal, giving 0x120. The next line is the name and the rest is the
// description, trimmed at its ends.
const RecordFileCase kRecordFileCases[] = {
    {"one record, the header skipping its two first characters",
     "##0x0120\nLobo\nUn lobo gris.\n",
     {{0x120, {"Lobo", "Un lobo gris."}}}},
    {"CR LF line ends and white space around every part",
     "##0x01A0  \r\n  Oso\r\nUn oso pardo. \r\n\r\n",
     {{0x1A0, {"Oso", "Un oso pardo."}}}},
    {"text without a line break before the first record is ignored",
     "Textos de combate##0x10\nA\nB\n",
     {{0x10, {"A", "B"}}}},
    {"the description keeps its further lines",
     "##0x20\nNombre\nLinea uno\nLinea dos\n\n",
     {{0x20, {"Nombre", "Linea uno\nLinea dos"}}}},
    {"a later record with the same offset replaces the earlier one",
     "##0x40\nBorrador\nViejo\n##0x40\nFinal\nNuevo\n",
     {{0x40, {"Final", "Nuevo"}}}},
    {"any two characters are skipped, and a trailing ## carries nothing",
     "##  7f\nA\nB\n##xx80\nC\nD\n##",
     {{0x7F, {"A", "B"}}, {0x80, {"C", "D"}}}},
};

TEST(RecordFile, ReadsRecordsByOffset) {
    for (const RecordFileCase& c : kRecordFileCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readRecordFile(c.text), c.expected);
    }
}

TEST(RecordFile, RefusesMalformedRecords) {
    EXPECT_EQ(errorOf([] { readRecordFile("##0xG1\nA\nB\n"); }), "Invalid char");
    // White space around the header is trimmed, but a blank between the digits is refused.
    EXPECT_EQ(errorOf([] { readRecordFile("##0x1 2\nA\nB\n"); }), "Invalid char");
    // Only one character follows '##', so there are not two to skip.
    EXPECT_EQ(errorOf([] { readRecordFile("##0\nA\nB\n"); }),
              "Text record '##0': the header is shorter than two characters");
    EXPECT_EQ(errorOf([] { readRecordFile("##0x10\nSolo el nombre\n"); }),
              "Text record '##0x10': it has a name but no description line");
    // An empty name line followed by nothing gets the same message as a missing description.
    EXPECT_EQ(errorOf([] { readRecordFile("##0x10\n\n"); }),
              "Text record '##0x10': it has a name but no description line");
}

// Takes the size explicitly, so the zero padding is part of the comparison and leftover bytes
// after the text would show.
std::string fieldOf(const TextRecordBytes& bytes, size_t at, size_t size) {
    return std::string(reinterpret_cast<const char*>(bytes.data()) + at, size);
}

// A record is a 32-byte name field followed by a 256-byte description field, 288 bytes in all.
TEST(TextRecord, NameAndDescriptionFillTheirFields) {
    struct Case {
        std::string name;
        std::string description;
        std::string nameField, descriptionField;
    };
    const std::string name32 = "Golpe final de la espada sagrada";
    ASSERT_EQ(name32.size(), 32u);
    // The expected fields are padded with zeros to their full size: 'Lobo' has 4 bytes and 28
    // zeros. '<PAGE>' becomes the single byte 0x0C, so 'A<PAGE>B' takes 3 bytes and 29 zeros; its
    // literal is split because the B would otherwise be read as another hex digit. The button tag
    // becomes two bytes.
    const Case cases[] = {
        {"Lobo", "Un lobo.", std::string("Lobo") + std::string(28, '\0'), "Un lobo." + std::string(248, '\0')},
        // Exactly 32 bytes: no terminator.
        {name32, "x", name32, "x" + std::string(255, '\0')},
        // Longer: cut to the field.
        {"Gran tormenta de fuego y relampagos", std::string(300, 'd'), "Gran tormenta de fuego y relampa",
         std::string(256, 'd')},
        // Tags are encoded: a page break and a button icon.
        {"A<PAGE>B", "<button:cross>!",
         std::string("A\x0C"
                     "B") +
             std::string(29, '\0'),
         std::string("\x0B\x1D!") + std::string(253, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextRecordBytes bytes = encodeTextRecord({c.name, c.description});
        EXPECT_EQ(fieldOf(bytes, 0, 32), c.nameField);
        EXPECT_EQ(fieldOf(bytes, 32, 256), c.descriptionField);
    }
}

TEST(TextRecord, WrittenAtTheirOffsets) {
    // Filled with 0xEE so that bytes left alone can be told from the zeros that pad a record.
    MemoryStream file(std::vector<uint8_t>(0x400, 0xEE));
    // The record at 0x300 needs 0x120 bytes and so runs past the 0x400 bytes present, which makes
    // the stream grow.
    writeTextRecords(file, readRecordFile("##0x0300\nB\nSegundo\n##0x0010\nA\nPrimero\n"));
    const std::vector<uint8_t>& bytes = file.buffer();
    ASSERT_EQ(bytes.size(), 0x420u);  // the record at 0x300 ends at 0x420
    EXPECT_EQ(bytes[0x0F], 0xEE);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[0x10]), 2), std::string("A\0", 2));
    // The description starts 32 bytes into the record: 0x10 + 0x20 = 0x30.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[0x30]), 8), std::string("Primero\0", 8));
    // The record's last byte, 0x12F, is padding; the byte after it must still hold the filler.
    EXPECT_EQ(bytes[0x10 + 288 - 1], 0);
    EXPECT_EQ(bytes[0x10 + 288], 0xEE);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[0x320]), 7), "Segundo");
}

EnemyNames namesOf(const std::string& list) {
    MemoryStream stream(std::vector<uint8_t>(list.begin(), list.end()));
    return parseEnemyNames(stream);
}

TEST(EnemyList, NamesByNumber) {
    struct Case {
        const char* what;
        const char* list;
        EnemyNames expected;
    };
    // Numbers 3 to 6 are there only because a list with gaps is refused. The line '7: Limo
    // (Slime): revisar' gives 7 and 'Limo', without the note and the column. Where a number comes
    // twice, the later line wins.
    const Case cases[] = {
        {"a name, a note in brackets and a further column",
         "0: Lobo\n1: Oso\n2:Aguila\n3: a\n4: b\n5: c\n6: d\n7: Limo (Slime): revisar\n",
         {{0, "Lobo"}, {1, "Oso"}, {2, "Aguila"}, {3, "a"}, {4, "b"}, {5, "c"}, {6, "d"}, {7, "Limo"}}},
        {"a number and a colon only: an empty name", "1: Uno\n0:\n", {{0, ""}, {1, "Uno"}}},
        {"blank lines, white space, CR LF and a later line for the same number",
         "\r\n  0 : Viejo  \r\n\r\n1: Otro\r\n0: Nuevo (new)\r\n",
         {{0, "Nuevo"}, {1, "Otro"}}},
        {"a signed number", "+0: Cero\n", {{0, "Cero"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(namesOf(c.list), c.expected);
    }
}

TEST(EnemyList, RefusesGapsAndMalformedLines) {
    // Two entries must be numbered 0 and 1; here 2 stands in place of 1.
    EXPECT_EQ(errorOf([] { namesOf("0: A\n2: C\n"); }),
              "Enemy list: 2 enemies are listed, but enemy 1 is not among them");
    // -1 is read as a number and counts as an entry, so the error is the missing enemy 1 and not a
    // malformed number.
    EXPECT_EQ(errorOf([] { namesOf("-1: A\n0: B\n"); }),
              "Enemy list: 2 enemies are listed, but enemy 1 is not among them");
    EXPECT_EQ(errorOf([] { namesOf("0: A\nLobo\n"); }), "Enemy list: the line 'Lobo' has no ':'");
    // The whole text before the colon must be a decimal number; the leading 0 of '0x1' is not
    // enough.
    EXPECT_EQ(errorOf([] { namesOf("0x1: A\n"); }), "Enemy list: '0x1' in the line '0x1: A' is not an enemy number");
    // All digits, but too large for 32 bits, so it is refused rather than wrapped to some other
    // number.
    EXPECT_EQ(errorOf([] { namesOf("99999999999: A\n"); }),
              "Enemy list: '99999999999' in the line '99999999999: A' is not an enemy number");
}

}  // namespace
}  // namespace quorvex
