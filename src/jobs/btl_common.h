// Pieces shared by the battle job and the enemy job: the "##" text-record
// files of the translation, the 288-byte text records they become in the
// game files, the work-area files of the battle job, and the translation of
// the common battle files (battle scripts, battle picture, final battle).
//
// A text-record file is a list of records, each opened by "##" and a header
// line naming, after two characters that are skipped ("##0x0120"), the
// record's file offset in hex; the next line is the record's name and the
// lines after it its description:
//
//   ##0x0120
//   Lobo gris
//   Un lobo de las colinas.
//
// A text record in a game file is the encoded name, cut or zero-padded to
// 32 bytes, followed by the encoded description, cut or zero-padded to 256.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "util/vfs/stream.h"

namespace quorvex {

inline constexpr size_t kTextRecordNameSize = 32;
inline constexpr size_t kTextRecordDescriptionSize = 256;
inline constexpr size_t kTextRecordSize = kTextRecordNameSize + kTextRecordDescriptionSize;

using TextRecord = std::pair<std::string, std::string>;  // name, description
using TextRecords = std::map<uint32_t, TextRecord>;      // by file offset
using TextRecordBytes = std::array<uint8_t, kTextRecordSize>;

// The records of a text-record file, by offset; a later record with the same
// offset replaces an earlier one. Text before the first "##" and pieces
// without a line break are ignored. Errors: "Invalid char" for a header that
// is no hex number, and an error naming the record for a header shorter than
// two characters or a record without a description line.
TextRecords readRecordFile(std::string_view text);

// The 288 bytes of a record (the texts encoded without parameters).
TextRecordBytes encodeTextRecord(const TextRecord& record);

// Writes every record at its offset of the stream.
void writeTextRecords(Stream& target, const TextRecords& records);

// A rebuilt whole file of the work area, "temp/" + path with no ".es"
// ("btl/BTL_USU.BIN"). With `Create` the file is written under a temporary
// name and takes its final name when the stream is closed.
StreamPtr openWorkFile(std::string_view path, FileMode mode);
bool workFileExists(std::string_view path);

// "%04d" of a number appended to a game path ("btl/usu/0014/" + 2).
std::string piecePath(std::string_view prefix, int number);

void translateCommonBattleFiles();
void translateBattleScripts();
void translateBattleImages();
void translateFinalBattle();

}  // namespace quorvex
