/*
 * Turns a game address into a positioned stream for one shared main executable and one shared
 * overlay. Words go through streamAt, while decodeSource has its own stream on the unpatched file.
 * The streams are shared and hold one position each, so a reference from streamAt is good only
 * until the next call that lands in the same file.
 */
#include "jobs/exe/address_space.h"

#include "util/error.h"
#include "util/tocommon/text.h"

namespace quorvex::exe {

StreamPtr exeStream;
StreamPtr sourceExe;
std::unique_ptr<RangeListEx> exeRanges;
std::unique_ptr<RangeListEx> ovlRanges;

uint64_t addrToOffset(uint32_t address) {
    if (address < kExeBase)
        throw Error(strprintf("Address 0x%08X lies before the main executable (0x%08X)", address, kExeBase));
    return uint64_t{address} - kExeBase;
}

Stream& streamAt(uint32_t address) {
    if (address < kOverlayBase) {
        if (!exeStream) throw Error("The main executable is not open");
        exeStream->setPosition(addrToOffset(address));
        return *exeStream;
    }
    if (!ovlRanges || !ovlRanges->stream) throw Error("Can't write in non loaded OVL");
    // Overlay offsets count from the load address, so 0x64B890 lands at offset 0x10.
    ovlRanges->stream->setPosition(uint64_t{address} - kOverlayBase);
    return *ovlRanges->stream;
}

std::string decodeSource(uint32_t address) {
    if (!sourceExe) throw Error("The English executable is not open");
    sourceExe->setPosition(addrToOffset(address));
    return StringEncoder::decode(*sourceExe, true, false).text;
}

uint32_t readWordAt(uint32_t address) { return streamAt(address).readU32(); }

void writeWordAt(uint32_t address, uint32_t value) { streamAt(address).writeU32(value); }

void resetState() {
    ovlRanges.reset();
    exeRanges.reset();
    sourceExe.reset();
    exeStream.reset();
}

}  // namespace quorvex::exe
