// The executable job's address model and the state its steps share.
//
// Everything the job patches is named by the game's memory address. The
// main executable is loaded so that address A sits at file offset
// A - 0xFFF00; the BTL and FIELD overlays both load at 0x64B880, so an
// address from there upward belongs to whichever of them is being
// processed. The steps of the job read and write through `exeStream` (the
// output image's executable), read the untouched English texts through
// `sourceExe`, and take free space from `exeRanges` and, while an overlay is
// loaded, `ovlRanges`.
//
// Threads: the job runs on the patch thread; this state is the job's alone
// and lives from the opening of the executable to the end of the job.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "util/tocommon/ranges.h"
#include "util/vfs/stream.h"

namespace quorvex::exe {

// Memory address of file offset 0 of the main executable.
inline constexpr uint32_t kExeBase = 0xFFF00;
// Load address of the BTL and FIELD overlays; every address from here up is
// an overlay address.
inline constexpr uint32_t kOverlayBase = 0x64B880;

// Read-write stream on the executable of the output image.
extern StreamPtr exeStream;
// The executable of the input image, untouched: the English texts and
// records.
extern StreamPtr sourceExe;
// Free space of the main executable (over exeStream, base kExeBase).
extern std::unique_ptr<RangeListEx> exeRanges;
// Free space of the overlay being processed (base kOverlayBase); its
// stream is the overlay's, or absent when no overlay is loaded.
extern std::unique_ptr<RangeListEx> ovlRanges;

// Offset in the main executable of an address below kOverlayBase. An
// address below kExeBase lies before the file and fails.
uint64_t addrToOffset(uint32_t address);

// The stream that holds the address, positioned there: exeStream for the
// main executable, the loaded overlay for higher addresses. With no overlay
// loaded, an overlay address fails with "Can't write in non loaded OVL".
Stream& streamAt(uint32_t address);

// The English text at an address of the main executable, read from
// sourceExe and decoded with plain codes.
std::string decodeSource(uint32_t address);

// 32-bit little-endian words at an address, through streamAt.
uint32_t readWordAt(uint32_t address);
void writeWordAt(uint32_t address, uint32_t value);

// Drops the shared state (streams are closed by their owners).
void resetState();

}  // namespace quorvex::exe
