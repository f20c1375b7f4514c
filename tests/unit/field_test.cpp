/*
 * Feeds translation text and a dummy record file, both in memory, to writeRecordNames and compares
 * the resulting bytes or the error text. Each case passes through apply, which starts from records
 * filled with 0xEE. Accepted lines are checked against the image that withName builds separately,
 * so a write outside the name field shows up as a difference. Refused lines are checked by their
 * message alone.
 */
#include "jobs/field.h"

#include <gtest/gtest.h>

#include "support/error_of.h"
#include "util/vfs/memory_stream.h"

namespace quorvex {
namespace {

struct Result {
    std::string error;
    std::vector<uint8_t> records;
};

// Returns the error as text next to the record bytes, so one call serves both tests. Output to
// stdout is captured to keep it out of the test log, and the capture has to be ended before the
// next case starts another.
Result apply(const WorldMapRecordFile& file, const std::string& translation) {
    Result r;
    MemoryStream records(std::vector<uint8_t>(size_t{file.recordSize} * file.records, 0xEE));
    MemoryStream lines(std::vector<uint8_t>(translation.begin(), translation.end()));
    testing::internal::CaptureStdout();
    r.error = test::errorOf([&] { writeRecordNames(file, records, lines); });
    testing::internal::GetCapturedStdout();
    r.records.assign(records.data().begin(), records.data().end());
    return r;
}

// The record file filled with 0xEE, with `name` zero-padded into the name
// field of record `index`.
std::vector<uint8_t> withName(const WorldMapRecordFile& file, size_t index, const std::string& name) {
    std::vector<uint8_t> records(size_t{file.recordSize} * file.records, 0xEE);
    // Clears the whole field first, so a short name is followed by zeros up to nameSize, while a
    // name that fills the field has no zero after it.
    std::fill_n(records.begin() + static_cast<long>(index * file.recordSize), file.nameSize, 0);
    std::copy(name.begin(), name.end(), records.begin() + static_cast<long>(index * file.recordSize));
    return records;
}

TEST(WorldMapRecords, NamesGoIntoTheirFields) {
    struct Case {
        const char* what;
        const WorldMapRecordFile& file;
        std::string translation;
        size_t index;
        std::string name;
    };
    // These fill the item field (32 bytes) and the location field (128 bytes) to the last byte,
    // the longest names accepted.
    const std::string name32(32, 'x'), name128(128, 'y');
    // The item file has 5840 bytes in records of 40, so 145 is its last index. In the line break
    // case the translation holds a backslash and an n, which become one line feed byte.
    const std::vector<Case> cases = {
        {"item 5 at offset 200", kWorldMapItems, "5:'Espada'\n", 5, "Espada"},
        {"blanks, CR LF, empty lines", kWorldMapItems, "\r\n  5:'Espada'  \r\n\r\n", 5, "Espada"},
        {"a later line wins", kWorldMapItems, "5:'Primera'\n5:'Espada'\n", 5, "Espada"},
        {"the closing character is dropped whatever it is", kWorldMapItems, "5:'Espada.", 5, "Espada"},
        {"line break", kWorldMapLocations, "3:'Puerto\\nnorte'", 3, "Puerto\nnorte"},
        {"colons in the text", kWorldMapLocations, "175:'Hora: 10:00'", 175, "Hora: 10:00"},
        {"item of exactly 32 bytes", kWorldMapItems, "0:'" + name32 + "'", 0, name32},
        {"location of exactly 128 bytes", kWorldMapLocations, "1:'" + name128 + "'", 1, name128},
        {"an empty name", kWorldMapItems, "145:''", 145, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result r = apply(c.file, c.translation);
        EXPECT_EQ(r.error, "(no error)");
        EXPECT_EQ(r.records, withName(c.file, c.index, c.name));
    }
    // Checks the helper itself: record 5 of 40 bytes each starts at 5 * 40 = 200.
    EXPECT_EQ(withName(kWorldMapItems, 5, "A")[200], 'A');
}

TEST(WorldMapRecords, MalformedLinesStopTheJob) {
    struct Case {
        const WorldMapRecordFile& file;
        std::string translation;
        std::string error;
    };
    const std::vector<Case> cases = {
        // Every refusal names the translation file and the line.
        {kWorldMapItems, "5:Espada'", "field/item.txt:1: Invalid item"},
        {kWorldMapLocations, "5:\"Puerto\"", "field/coli.txt:1: Invalid coli"},
        {kWorldMapItems, "5:", "field/item.txt:1: Invalid item"},
        {kWorldMapItems, "5A:'Espada'", "field/item.txt:1: Invalid char"},
        {kWorldMapItems, "\n\n-1:'Espada'", "field/item.txt:3: Invalid char"},
        {kWorldMapItems, "Espada", "field/item.txt:1: the line is not INDEX:'TEXT': 'Espada'"},
        {kWorldMapItems, "\n:'Espada'", "field/item.txt:2: the line is not INDEX:'TEXT': ':'Espada''"},
        {kWorldMapItems, "5:'", "field/item.txt:1: the line has no closing quote: '5:''"},
        {kWorldMapItems, "5:'" + std::string(33, 'x') + "'", "field/item.txt:1: the name has 33 bytes, its field 32"},
        {kWorldMapLocations, "0:'" + std::string(129, 'x') + "'",
         "field/coli.txt:1: the name has 129 bytes, its field 128"},
        {kWorldMapItems, "146:'Espada'",
         "field/item.txt:1: record 146 lies past the end of 'field/FD_ITEM_DATA.ID7' (5840 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.translation);
        EXPECT_EQ(apply(c.file, c.translation).error, c.error);
    }
}

}  // namespace
}  // namespace quorvex
