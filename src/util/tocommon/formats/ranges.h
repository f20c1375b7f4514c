// Free space of one file, in the game's memory addresses. When translated
// texts outgrow the texts they replace, the executable job frees the areas
// of the replaced texts (and of tables it rebuilds) and places the new
// texts wherever free space is left.
//
// `RangeList` keeps the set of free address ranges and hands out space from
// it, first fit by lowest address. Free ranges never overlap: adding space
// that overlaps free space keeps the union, so no two placements can share a
// byte. `RangeListEx` is bound to the stream of the file and writes the
// placed bytes itself.
//
// Threads: used by the patch thread only; console lines go to standard
// output and `take` writes to the action log.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "util/vfs/stream.h"

namespace quorvex {

class RangeList {
public:
    RangeList() = default;
    RangeList(const RangeList&) = delete;
    RangeList& operator=(const RangeList&) = delete;
    virtual ~RangeList() = default;

    // One line per free range: "RANGE: %08X-%08X(%d)" (start, end, size).
    virtual void print();
    // The total of free bytes, after printing it between the class name and
    // a closing brace.
    virtual int64_t dump();
    // Registers [start, start + size) as free. A range that ends exactly at
    // `start` grows to take it in; overlapped free ranges are merged with it.
    // A free range that merely starts at start + size stays separate.
    virtual void add(uint32_t start, int32_t size);
    // Removes `size` bytes from the front of the free range that starts
    // exactly at `start`, and records the action in the action log.
    virtual void take(uint32_t start, int32_t size);
    // The start of the lowest free range that holds `size` bytes at the
    // alignment; fails with "Not enough space (%d)".
    virtual uint32_t find(int32_t size, int32_t alignment);
    // Takes `size` bytes at the alignment and returns their address.
    virtual uint32_t alloc(int32_t size, int32_t alignment);

    // Free ranges by start address (start -> size), ascending.
    const std::map<uint32_t, int32_t>& ranges() const { return byStart_; }
    int64_t totalFree() const;

protected:
    virtual const char* className() const { return "RangeList"; }

    // Padding that brings `address` up to the next multiple of `alignment`.
    static uint32_t paddingFor(uint32_t address, int32_t alignment);

    // Every free range by start address, with its size. The map is ordered,
    // so the range before or after an address is one lookup away; that is
    // all merging and first fit need.
    std::map<uint32_t, int32_t> byStart_;
};

// A RangeList bound to the stream of the file it describes; stream offset =
// address - base. The stream may be absent for a list that never receives
// space.
class RangeListEx : public RangeList {
public:
    RangeListEx(StreamPtr stream, uint64_t base);

    // Places the encoded text and a 0 terminator; returns its address. With
    // `dedup`, a text placed before is not placed again. Fails with
    // "Longitud máxima permitida superada (%d > %d)" when the bytes exceed
    // `maximum`.
    virtual uint32_t writeTextAligned(const std::string& text, int32_t maximum, int32_t alignment);
    // Places the bytes (alignment 1) and returns their address.
    virtual uint32_t writeBytes(const std::vector<uint8_t>& bytes);
    // Registers [start, end) as free and zeroes it in the stream.
    virtual void addFreeArea(uint32_t start, uint32_t end);
    virtual void addFree(uint32_t start, int32_t size);

    StreamPtr stream;
    uint64_t base;
    std::map<std::string, uint32_t> written;
    bool dedup = true;

protected:
    const char* className() const override { return "RangeListEx"; }

private:
    // Writes `bytes` at the stream offset of `address`.
    void writeAt(uint32_t address, const uint8_t* bytes, size_t count);
};

}  // namespace quorvex
