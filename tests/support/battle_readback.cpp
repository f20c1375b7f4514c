/*
 * Reads battle data out of an image by nested table lookups: a file is read whole and closed, its
 * offset table parsed, and one entry copied out, which may itself be a container and go through
 * the same lookup again. Enemy records take another path, where a table of plain offsets from one
 * file cuts slices out of a second. The text helpers then produce name and description pairs in
 * one shape, so that what an image holds can be compared directly with what the translation should
 * have left there.
 */
#include "support/battle_readback.h"

#include <algorithm>
#include <stdexcept>

#include "util/tocommon/formats/files.h"
#include "util/tocomp.h"
#include "util/vfs/memory_stream.h"

namespace quorvex::test {

namespace {

std::vector<PTRSIZE> entriesOf(const Bytes& container) {
    return readPointerTable(std::make_shared<MemoryStream>(container));
}

Bytes bytesOf(const PTRSIZE& entry) {
    Bytes bytes(entry.size);
    // The copy starts at the entry's first byte wherever its stream stood before.
    entry.stream->setPosition(0);
    entry.stream->readExact(bytes.data(), bytes.size());
    return bytes;
}

// Counts bytes, not characters: a 40-byte name keeps its first 32. fieldText returns all 32 bytes
// of a field without a zero, so both sides agree on a text that fills its field.
std::string cut(const std::string& text, size_t size) { return text.substr(0, std::min(size, text.size())); }

}  // namespace

Bytes tableEntry(const Bytes& container, int n) {
    std::vector<PTRSIZE> entries = entriesOf(container);
    if (n < 0 || static_cast<size_t>(n) >= entries.size())
        throw std::out_of_range("offset table: no entry " + std::to_string(n));
    return bytesOf(entries[static_cast<size_t>(n)]);
}

size_t tableEntryCount(const Bytes& container) { return entriesOf(container).size(); }

Bytes battleFileEntry(FileContainer& imageSet, int n) {
    ContainerPtr file = imageSet.get("btl/BTL_USU.BIN");
    Bytes bytes = file->readAll();
    file->close();
    return tableEntry(bytes, n);
}

Bytes battlePictureEntry(FileContainer& imageSet, int n) {
    // Entry 0 is decompressed before its own table can be read; battleScriptEntry reads entry 14
    // as it is.
    return tableEntry(tocomp::decompress(battleFileEntry(imageSet, 0)), n);
}

Bytes battleScriptEntry(FileContainer& imageSet, int n) { return tableEntry(battleFileEntry(imageSet, 14), n); }

std::vector<uint32_t> enemyTable(FileContainer& imageSet) {
    Bytes table = battleFileEntry(imageSet, 10);
    std::vector<uint32_t> values;
    // A tail shorter than four bytes is dropped: 10 bytes give two values.
    for (size_t at = 0; at + 4 <= table.size(); at += 4) values.push_back(loadU32(table.data() + at));
    return values;
}

Bytes enemyRecord(FileContainer& imageSet, int i) {
    std::vector<uint32_t> table = enemyTable(imageSet);
    // Each record ends where the next value says, so the last value is only an end: five values
    // locate enemies 0 to 3.
    if (i < 0 || static_cast<size_t>(i) + 1 >= table.size())
        throw std::out_of_range("enemy table: no enemy " + std::to_string(i));
    ContainerPtr file = imageSet.get("btl/BTL_ENM.BIN");
    Bytes all = file->readAll();
    file->close();
    const uint32_t start = table[static_cast<size_t>(i)], end = table[static_cast<size_t>(i) + 1];
    if (start > end || end > all.size()) throw std::out_of_range("enemy table: a record outside the file");
    return tocomp::decompress(std::span<const uint8_t>(all.data() + start, end - start));
}

std::string fieldText(const Bytes& bytes, size_t offset, size_t size) {
    // The whole field must lie inside the bytes, even when its text would end earlier.
    if (offset + size > bytes.size()) throw std::out_of_range("a text field past the end of its bytes");
    const char* begin = reinterpret_cast<const char*>(bytes.data() + offset);
    return std::string(begin, std::find(begin, begin + size, '\0'));
}

std::string enemyName(const Bytes& record) { return fieldText(record, loadU32(record.data() + 0x0C), 32); }

RecordText recordAt(const Bytes& bytes, uint32_t offset) {
    // The description follows the name directly, 32 + 256 = 288 bytes in all.
    return {fieldText(bytes, offset, 32), fieldText(bytes, offset + 32, 256)};
}

RecordText spanishOf(const mkgame::SampleRecord& record) {
    return {cut(record.spanishName, 32), cut(record.spanishDescription, 256)};
}

RecordText englishOf(const mkgame::SampleRecord& record) {
    return {cut(record.englishName, 32), cut(record.englishDescription, 256)};
}

}  // namespace quorvex::test
