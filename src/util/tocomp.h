// The game's compressed files: a 9-byte header in front of a codec body
// (util/tocomp/codec.h).
//
//   offset 0  u8   compression type, 1 or 3
//   offset 1  u32  body size: the body bytes that follow the header
//   offset 5  u32  decompressed size
//   offset 9  the body; bytes after it are ignored
//
// The jobs read whatever type a file names and always write type 3. Every
// failure is raised as the system's Error; the error of a codec result code
// carries the code's name as its message ("ERROR_BAD_INPUT", ...).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "util/tocomp/codec.h"
#include "util/vfs/memory_stream.h"
#include "util/vfs/stream.h"

namespace quorvex::tocomp {

inline constexpr size_t kHeaderSize = 9;

// Header, then the body of `data` in the given type (1 or 3).
std::vector<uint8_t> compress(std::span<const uint8_t> data, int type);

// Exactly the header's decompressed size of bytes; any the body does not
// produce stay zero. "Insufficient data for decompressing" when the header
// or the body it announces is cut short.
std::vector<uint8_t> decompress(std::span<const uint8_t> data);

// The whole stream (from position 0, whatever its position; left at 0
// afterwards) compressed or decompressed. The temporary copy of the stream's
// bytes is wiped and released on every path.
std::vector<uint8_t> compressStream(Stream& stream, int type);
std::vector<uint8_t> decompressStream(Stream& stream);

// `decompressStream` in two halves, so that the decompression may run on
// another thread than the reading: the stream's bytes as it reads them,
// and their decompression, which wipes and releases them on every path.
std::vector<uint8_t> readWhole(Stream& stream);
std::vector<uint8_t> decompressWiped(std::vector<uint8_t> bytes);

// A new in-memory stream over `decompressStream(stream)`, at position 0.
std::shared_ptr<MemoryStream> decompressToMemory(Stream& stream);

// `compress(data, 3)` written at the stream's position.
void writeCompressed(Stream& stream, std::span<const uint8_t> data);

// Returns for kOk; raises the code's error otherwise ("Unknown error" for a
// code outside the table).
void raiseOnError(int code);

}  // namespace quorvex::tocomp
