// The executable image: the main executable and the overlay loaded beside
// it, as the game's memory, with the free space of each.
//
// Everything the executable job patches is named by the game's memory
// address. The main executable is loaded so that address A sits at file
// offset A - 0xFFF00; the BTL and FIELD overlays both load at 0x64B880, so
// an address from there upward belongs to whichever of them is loaded. The
// job's steps write through `exeStream` (the output image's executable),
// read the untouched English texts through `sourceExe`, and take free space
// from `exeRanges` and, while an overlay is loaded, `ovlRanges`. The dump
// reads the English image through the same addresses, with one stream for
// both executables.
//
// Threads: one thread at a time; the image is its user's alone (the job's,
// on the patch thread, from the opening of the executable to the end of the
// job).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/tocommon/formats/ranges.h"
#include "util/vfs/stream.h"

namespace quorvex::exe {

// Memory address of file offset 0 of the main executable.
inline constexpr uint32_t kExeBase = 0xFFF00;
// Load address of the BTL and FIELD overlays; every address from here up is
// an overlay address.
inline constexpr uint32_t kOverlayBase = 0x64B880;

// Offset in the main executable of an address below kOverlayBase. An
// address below kExeBase lies before the file and fails.
uint64_t addrToOffset(uint32_t address);

// The addresses [start, end) of one loaded program file.
struct AddressRange {
    uint64_t start = 0;
    uint64_t end = 0;
    bool holds(uint64_t first, uint64_t length) const { return first >= start && first < end && length <= end - first; }
};

class ExeImage {
public:
    // `exe` is the executable written through the image, `source` the
    // untouched English one (a reader passes one stream for both). No
    // overlay is loaded.
    ExeImage(StreamPtr exe, StreamPtr source);
    ExeImage(const ExeImage&) = delete;
    ExeImage& operator=(const ExeImage&) = delete;

    // Loads the overlay's stream with no free space yet, in place of the
    // overlay before; null loads none.
    void loadOverlay(StreamPtr overlay);

    // The main executable's addresses, up to the overlay base; empty when
    // it is not open.
    AddressRange exePart() const;
    // The loaded overlay's addresses; empty when none is loaded.
    AddressRange overlayPart() const;

    // The stream that holds the address, positioned there: exeStream for
    // the main executable, the loaded overlay for higher addresses. With no
    // overlay loaded, an overlay address fails with "Can't write in non
    // loaded OVL".
    Stream& streamAt(uint32_t address);
    // The text at an address through streamAt, decoded with plain codes.
    std::string decodeAt(uint32_t address);
    // The English text at an address of the main executable, read from
    // sourceExe and decoded with plain codes.
    std::string decodeSource(uint32_t address);

    // 32-bit little-endian words at an address, through streamAt.
    uint32_t readWordAt(uint32_t address);
    void writeWordAt(uint32_t address, uint32_t value);

    // Read-write stream on the executable being patched.
    StreamPtr exeStream;
    // The untouched English executable: the English texts and records.
    StreamPtr sourceExe;
    // Free space of the main executable (over exeStream, base kExeBase).
    RangeListEx exeRanges;
    // Free space of the loaded overlay (base kOverlayBase); its stream is
    // the overlay's, or absent when none is loaded. Always engaged;
    // loadOverlay replaces it.
    std::optional<RangeListEx> ovlRanges;
};

}  // namespace quorvex::exe
