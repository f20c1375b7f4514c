/*
 * Manages free address ranges and places texts and bytes into them. Space enters through the add
 * methods, and an allocation picks the first range that fits, removes the bytes from the list and
 * returns the aligned address. The extended class then writes at that address in its stream, where
 * `base` is the address of position 0, and remembers placed texts when `dedup` is set. Ranges have
 * to be added before anything can be placed.
 */
#include "util/tocommon/formats/ranges.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "util/error.h"
#include "util/tocommon/run/progress.h"
#include "util/tocommon/formats/text.h"
#include "util/tocommon/run/work_area.h"

namespace quorvex {

namespace {

// An exclusive end may reach FFFFFFFF but not pass it, so it still fits 32 bits.
constexpr uint64_t kAddressLimit = uint64_t{std::numeric_limits<uint32_t>::max()};
constexpr int64_t kMaxSize = std::numeric_limits<int32_t>::max();

}  // namespace

// Address 1002 (hex) with alignment 4 leaves a rest of 2 and needs 2 bytes of padding.
uint32_t RangeList::paddingFor(uint32_t address, int32_t alignment) {
    if (alignment < 1) throw Error(strprintf("RangeList: invalid alignment %d", alignment));
    uint32_t rest = address % static_cast<uint32_t>(alignment);
    return rest == 0 ? 0 : static_cast<uint32_t>(alignment) - rest;
}

int64_t RangeList::totalFree() const {
    // 64 bits wide, since several ranges together can exceed the 32-bit limit each one has.
    int64_t total = 0;
    for (const auto& [start, size] : byStart_) total += size;
    return total;
}

void RangeList::print() {
    for (const auto& [start, size] : byStart_)
        logLine(strprintf("RANGE: %08X-%08X(%d)", start, static_cast<uint32_t>(start + size), size));
}

int64_t RangeList::dump() {
    int64_t total = totalFree();
    logLine(strprintf("%s {", className()));
    logLine(strprintf("  RANGE SPACE: %lld", static_cast<long long>(total)));
    logLine("}");
    return total;
}

void RangeList::add(uint32_t start, int32_t size) {
    if (size < 0) throw Error(strprintf("RangeList: negative size %d for a free range at %08X", size, start));
    if (size == 0) return;
    const uint64_t end = uint64_t{start} + static_cast<uint64_t>(size);
    if (end > kAddressLimit)
        throw Error(strprintf("RangeList: free range %08X(%d) runs past the end of the address space", start, size));

    // The new range absorbs a free range that ends exactly at its start and
    // every free range it overlaps, so the list keeps the union and never
    // two ranges that share a byte. A free range that starts exactly at its
    // end is left as a separate neighbour.
    uint64_t low = start;
    uint64_t high = end;
    // The first range starting after `start`; only the one before it can begin at or below `start`
    // and reach into the new range. With 100(20) and 130(10) free, adding 120(15) absorbs both and
    // leaves 100(40).
    auto first = byStart_.upper_bound(start);
    if (first != byStart_.begin()) {
        auto before = std::prev(first);
        uint64_t beforeEnd = uint64_t{before->first} + static_cast<uint64_t>(before->second);
        if (beforeEnd >= start) {
            low = before->first;
            high = std::max(high, beforeEnd);
            first = before;
        }
    }
    auto last = first;
    for (; last != byStart_.end() && last->first < end; ++last)
        high = std::max(high, uint64_t{last->first} + static_cast<uint64_t>(last->second));
    // Checked before the erase, so a refused range leaves the list as it was.
    if (high - low > static_cast<uint64_t>(kMaxSize))
        throw Error(strprintf("RangeList: free range %08X-%08X is too large", static_cast<uint32_t>(low),
                              static_cast<uint32_t>(high)));

    byStart_.erase(first, last);
    const auto merged = static_cast<int32_t>(high - low);
    byStart_[static_cast<uint32_t>(low)] = merged;
}

// Works only from the exact start of a free range and cuts from its front: 12 bytes taken from
// 100(40) leave 112(28).
void RangeList::take(uint32_t start, int32_t size) {
    FS::actionLog("RangeList", 0, strprintf("%u:%d", start, size));
    auto found = byStart_.find(start);
    if (found == byStart_.end()) throw Error(strprintf("RangeList::take: no free range starts at %08X", start));
    const int32_t available = found->second;
    if (size < 0 || size > available)
        throw Error(strprintf("RangeList::take: %d bytes asked of the %d free at %08X", size, available, start));
    byStart_.erase(found);
    const int32_t left = available - size;
    if (left > 0) byStart_[start + static_cast<uint32_t>(size)] = left;
}

// First fit in address order, with the padding counted in. The result is the start of the range,
// not yet aligned, because `take` needs that exact key.
uint32_t RangeList::find(int32_t size, int32_t alignment) {
    if (size < 0) throw Error(strprintf("RangeList: negative request of %d bytes", size));
    for (const auto& [start, available] : byStart_) {
        uint64_t needed = uint64_t{paddingFor(start, alignment)} + static_cast<uint64_t>(size);
        if (static_cast<uint64_t>(available) >= needed) return start;
    }
    throw Error(strprintf("Not enough space (%d)", size));
}

uint32_t RangeList::alloc(int32_t size, int32_t alignment) {
    uint32_t start = find(size, alignment);
    uint32_t padding = paddingFor(start, alignment);
    // Padding goes out of the list together with the data: 6 bytes at alignment 4 from a range at
    // 1002 (hex) take 8 bytes and return 1004. The sum cannot overflow, since `find` has checked
    // it against a 32-bit size.
    take(start, static_cast<int32_t>(padding) + size);
    return start + padding;
}

RangeListEx::RangeListEx(StreamPtr stream, uint64_t base) : stream(std::move(stream)), base(base) {}

void RangeListEx::writeAt(uint32_t address, const uint8_t* bytes, size_t count) {
    if (address < base)
        throw Error(strprintf("RangeListEx: address %08X lies below the file's base %08llX", address,
                              static_cast<unsigned long long>(base)));
    stream->setPosition(address - base);
    stream->writeExact(bytes, count);
}

uint32_t RangeListEx::writeTextAligned(const std::string& text, int32_t maximum, int32_t alignment) {
    if (dedup) {
        // The key is the text before encoding, and a hit uses no further space.
        auto placed = written.find(text);
        if (placed != written.end()) return placed->second;
    }
    std::vector<uint8_t> bytes = StringEncoder::encode(text, {});
    // The terminator counts towards the maximum, so a maximum of 10 leaves room for nine encoded
    // bytes.
    bytes.push_back(0);
    if (bytes.size() > static_cast<size_t>(std::max(maximum, 0))) {
        logLine("'" + text + "'");
        throw Error(
            strprintf("Longitud máxima permitida superada (%lld > %d)", static_cast<long long>(bytes.size()), maximum));
    }
    // Tested before the allocation, so that a missing stream does not use up free space.
    if (!stream) throw Error("RangeListEx: no stream to place the text in");
    uint32_t address = alloc(static_cast<int32_t>(bytes.size()), alignment);
    writeAt(address, bytes.data(), bytes.size());
    // Recorded only once the bytes are written; a failed write leaves no address behind for later
    // repeats.
    if (dedup) written[text] = address;
    return address;
}

uint32_t RangeListEx::writeBytes(const std::vector<uint8_t>& bytes) {
    if (!stream) throw Error("RangeListEx: no stream to place the bytes in");
    // Keeps the narrowing to a signed 32-bit size below from changing the value.
    if (bytes.size() > static_cast<size_t>(kMaxSize))
        throw Error(strprintf("Not enough space (%lld)", static_cast<long long>(bytes.size())));
    uint32_t address = alloc(static_cast<int32_t>(bytes.size()), 1);
    writeAt(address, bytes.data(), bytes.size());
    return address;
}

// The end is exclusive, and equal bounds change nothing. The checks come before `add`, so a
// rejected area never enters the list.
void RangeListEx::addFreeArea(uint32_t start, uint32_t end) {
    if (end < start) throw Error(strprintf("RangeListEx: free area %08X-%08X ends before it starts", start, end));
    if (end - start > static_cast<uint64_t>(kMaxSize))
        throw Error(strprintf("RangeListEx: free area %08X-%08X is too large", start, end));
    if (!stream) throw Error("RangeListEx: no stream to clear the free area in");
    if (start < base)
        throw Error(strprintf("RangeListEx: address %08X lies below the file's base %08llX", start,
                              static_cast<unsigned long long>(base)));
    add(start, static_cast<int32_t>(end - start));
    // Freed bytes are cleared so that nothing of the old content survives
    // in the gaps the new placements leave.
    const std::vector<uint8_t> zeros(std::min<size_t>(end - start, 64 * 1024), 0);
    stream->setPosition(start - base);
    for (uint64_t left = end - start; left > 0;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
        stream->writeExact(zeros.data(), n);
        left -= n;
    }
}

void RangeListEx::addFree(uint32_t start, int32_t size) {
    if (size < 0) throw Error(strprintf("RangeListEx: negative size %d for a free area at %08X", size, start));
    // Summed in 64 bits, because a 32-bit sum could wrap to a small end and pass unnoticed.
    if (uint64_t{start} + static_cast<uint64_t>(size) > kAddressLimit)
        throw Error(strprintf("RangeListEx: free area %08X(%d) runs past the end of the address space", start, size));
    addFreeArea(start, static_cast<uint32_t>(uint64_t{start} + static_cast<uint64_t>(size)));
}

}  // namespace quorvex
