// Reading a patched image's battle data back with the system's own readers:
// the entries of "btl/BTL_USU.BIN" and of its containers 0000 and 0014, the
// enemy table and the enemy records it locates, and the texts of 288-byte
// records, names and skills inside them. Whole-run tests share these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mkgame/battle_content.h"
#include "util/vfs/file_container.h"

namespace quorvex::test {

using Bytes = std::vector<uint8_t>;

// Entry n of an offset-table container held in `container`.
Bytes tableEntry(const Bytes& container, int n);
size_t tableEntryCount(const Bytes& container);

// Entry n of "btl/BTL_USU.BIN" of an image set; of its entry 0000 once
// decompressed; of its entry 0014.
Bytes battleFileEntry(FileContainer& imageSet, int n);
Bytes battlePictureEntry(FileContainer& imageSet, int n);
Bytes battleScriptEntry(FileContainer& imageSet, int n);

// The u32 values of entry 0010, and the decompressed record of enemy i of
// "btl/BTL_ENM.BIN" located by them.
std::vector<uint32_t> enemyTable(FileContainer& imageSet);
Bytes enemyRecord(FileContainer& imageSet, int i);

// A zero-padded text field: its bytes up to the first zero (all of them
// when it has none).
std::string fieldText(const Bytes& bytes, size_t offset, size_t size);
// The enemy's name (the field the u32 at 0x0C points to).
std::string enemyName(const Bytes& record);

// A record's two fields, and what a record of the translation's text leaves
// in them (the texts cut to their fields).
struct RecordText {
    std::string name, description;
    bool operator==(const RecordText&) const = default;
};
RecordText recordAt(const Bytes& bytes, uint32_t offset);
RecordText spanishOf(const mkgame::SampleRecord& record);
RecordText englishOf(const mkgame::SampleRecord& record);

}  // namespace quorvex::test
