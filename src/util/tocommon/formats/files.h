// Small shared utilities the jobs use to read their input files: the game's
// offset-table container, the "## POINTER" text file, number parsing, line
// reading, and openers for game files, for the translated files of the patch
// archive and for files of the work area.
//
// Every translated file is named by its path followed by ".es", in the patch
// archive as in the work directory "temp".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/vfs/stream.h"

namespace quorvex {

// One entry of an offset-table container: its start offset, its length, and
// a read view of the container's stream over [ptr, ptr + size).
//
// The container (a format of the game): u32 count C (number of offsets =
// number of entries + 1), then C ascending u32 offsets, absolute positions
// in the container; entry i occupies [offset i, offset i + 1), and the last
// offset is the end of the data. Written entries are padded with zero bytes
// to a multiple of 4 of the absolute position.
struct PTRSIZE {
    uint32_t ptr = 0;
    uint32_t size = 0;
    StreamPtr stream;
};

// An unsigned 32-bit little-endian value at the stream's position.
uint32_t readU32(Stream& stream);

// The entries of an offset-table container; the stream is positioned at the
// count. The views share the stream, which must stay open while they are
// read. A count of 0, descending offsets, or offsets past the end of the
// stream fail with an error.
std::vector<PTRSIZE> readPointerTable(const StreamPtr& stream);

// Writes an offset-table container of the entry streams (each copied whole,
// then closed). The output must be at position 0, since the offsets written
// are its absolute positions.
void writePointerTable(const std::vector<StreamPtr>& entries, Stream& output);

// The "## POINTER" text file: entries opened by "## POINTER " and a decimal
// number (the first word of the entry's first line), the entry's text being
// the rest after that line with trailing white space removed. Carriage
// returns are dropped first; a later entry with the same number replaces an
// earlier one. The number is parsed strictly.
std::map<int32_t, std::string> parsePointerTexts(std::string_view text);
// The same, over the stream's bytes from its position to its end.
std::map<int32_t, std::string> readPointerTexts(Stream& stream);

// Every line of the stream from its position, with leading and trailing white
// space removed; empty lines left out.
std::vector<std::string> readLines(Stream& stream);

// The text split at every separator, at most n pieces: with more, pieces n
// onward are joined back (with the separator) into the n-th. n below 1 counts
// as 1; an empty text yields no pieces.
std::vector<std::string> splitN(std::string_view text, std::string_view separator, int n);

// Digits "0"-"9", "A"-"Z" (either case) in the radix, accumulated with
// wrap-around at 32 bits. A character that is not a digit of the radix (any
// other character included) fails with "Invalid char" when strict and is
// skipped otherwise.
int32_t parseDigits(std::string_view text, int radix, bool strict);

// A number with an optional "-" (then decimal, always strict) or a "0x" / "0b"
// prefix (hex / binary); anything else is decimal, leading zeros included
// ("017" is 17). An empty text is 0.
int32_t parseNumber(std::string_view text, bool strict);

// Whether path + ".es" exists in the work directory.
bool tempExists(std::string_view path);

// A stream on a file of the input image set, opened for reading and writing.
StreamPtr openGameFile(std::string_view path);

// The bytes of path + ".es" of the patch archive, read under the archive lock
// into a stream of their own, so that the caller may read it on any thread
// without touching the shared archive stream.
StreamPtr openPatchFile(std::string_view path);

// A host file stream on "temp/" + path + ".es", its parent directories under
// "temp" created first. With `Create` the file is written under a temporary
// name and takes its final name when the stream is closed; a stream
// destroyed unclosed leaves no file. Each call gives a fresh stream owned by
// the caller.
StreamPtr openTempFile(std::string_view path, FileMode mode);

// A stream of its own on a work-area file named as it is ("map/NAME.PKB"
// below "temp", no ".es" added), not cached in the work area's tree. A
// created file takes its name when the stream is closed; a stream dropped
// unclosed leaves no file.
StreamPtr createWorkAreaFile(const std::string& path);
StreamPtr openWorkAreaFile(const std::string& path);

}  // namespace quorvex
