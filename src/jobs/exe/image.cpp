/*
 * Presents the main executable and one replaceable overlay as a single address space, split at
 * kOverlayBase. Reads, writes and text decoding pass through streamAt, which moves the chosen
 * stream before handing it out; decodeSource alone uses the second executable stream. loadOverlay
 * swaps the upper part, and exePart and overlayPart report what can currently be reached.
 */
#include "jobs/exe/image.h"

#include <algorithm>

#include "util/error.h"
#include "util/tocommon/formats/text.h"

namespace quorvex::exe {

uint64_t addrToOffset(uint32_t address) {
    if (address < kExeBase)
        throw Error(strprintf("Address 0x%08X lies before the main executable (0x%08X)", address, kExeBase));
    return uint64_t{address} - kExeBase;
}

ExeImage::ExeImage(StreamPtr exe, StreamPtr source)
    : exeStream(exe),
      sourceExe(std::move(source)),
      exeRanges(std::move(exe), kExeBase),
      ovlRanges(std::in_place, nullptr, kOverlayBase) {}

// Rebuilding the list also drops the free ranges gathered for the overlay before.
void ExeImage::loadOverlay(StreamPtr overlay) { ovlRanges.emplace(std::move(overlay), kOverlayBase); }

AddressRange ExeImage::exePart() const {
    if (!exeStream) return {kExeBase, kExeBase};
    // Cut at the overlay base, because streamAt never sends a higher address to this file: bytes
    // from offset 0x54B980 on can't be reached.
    return {kExeBase, std::min<uint64_t>(kExeBase + exeStream->size(), kOverlayBase)};
}

AddressRange ExeImage::overlayPart() const {
    if (!ovlRanges->stream) return {kOverlayBase, kOverlayBase};
    return {kOverlayBase, kOverlayBase + ovlRanges->stream->size()};
}

Stream& ExeImage::streamAt(uint32_t address) {
    if (address < kOverlayBase) {
        if (!exeStream) throw Error("The main executable is not open");
        exeStream->setPosition(addrToOffset(address));
        return *exeStream;
    }
    if (!ovlRanges->stream) throw Error("Can't write in non loaded OVL");
    ovlRanges->stream->setPosition(uint64_t{address} - kOverlayBase);
    return *ovlRanges->stream;
}

std::string ExeImage::decodeAt(uint32_t address) { return StringEncoder::decode(streamAt(address), true, false).text; }

std::string ExeImage::decodeSource(uint32_t address) {
    if (!sourceExe) throw Error("The English executable is not open");
    sourceExe->setPosition(addrToOffset(address));
    return StringEncoder::decode(*sourceExe, true, false).text;
}

uint32_t ExeImage::readWordAt(uint32_t address) { return streamAt(address).readU32(); }

void ExeImage::writeWordAt(uint32_t address, uint32_t value) { streamAt(address).writeU32(value); }

}  // namespace quorvex::exe
