/*
 * Builds the typed and whole-buffer operations on the virtual read and write, which may transfer
 * less than asked. readUpTo and writeExact loop over such short transfers, and the fixed-size
 * values, prefixed strings and text go through them. readLine and copyStream call read directly,
 * and both also rely on the position being settable, the latter only when it has to keep it.
 */
#include "util/vfs/stream.h"

#include <algorithm>
#include <memory>

#include "util/error.h"

namespace quorvex {

void Stream::seekBeforeStart(std::string_view what) { throw Error("Seek before the start of " + std::string(what)); }

size_t Stream::readUpTo(void* buffer, size_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        size_t n = read(out + done, count - done);
        // Zero means the end of the stream; any other short count just means asking again for the
        // rest.
        if (n == 0) break;
        done += n;
    }
    return done;
}

void Stream::readExact(void* buffer, size_t count) {
    size_t done = readUpTo(buffer, count);
    if (done < count) throw Error(strprintf("Read error: wanted %zu bytes, got %zu", count, done));
}

std::vector<uint8_t> Stream::readBytes(size_t count) {
    std::vector<uint8_t> bytes(count);
    readExact(bytes.data(), count);
    return bytes;
}

void Stream::writeExact(const void* buffer, size_t count) {
    const auto* in = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        size_t n = write(in + done, count - done);
        // A write that makes no progress is an error, otherwise this loop would never end.
        if (n == 0) throw Error(strprintf("Write error: wanted %zu bytes, wrote %zu", count, done));
        done += n;
    }
}

uint8_t Stream::readU8() {
    uint8_t b;
    readExact(&b, 1);
    return b;
}

uint16_t Stream::readU16() {
    uint8_t b[2];
    readExact(b, 2);
    return loadU16(b);
}

uint32_t Stream::readU32() {
    uint8_t b[4];
    readExact(b, 4);
    return loadU32(b);
}

uint64_t Stream::readU64() {
    // The low half is read in a statement of its own, because C++ does not fix the order in which
    // the two operands of | are evaluated.
    uint64_t low = readU32();
    return low | (static_cast<uint64_t>(readU32()) << 32);
}

std::string Stream::readPrefixedString() {
    uint32_t length = readU32();
    // Read in steps so that a corrupt length fails on the missing bytes
    // instead of allocating gigabytes up front.
    std::string text;
    char chunk[65536];
    while (text.size() < length) {
        // A length of 150,000 is read as 65,536, 65,536 and 18,928 bytes.
        size_t want = std::min<size_t>(sizeof chunk, length - text.size());
        readExact(chunk, want);
        text.append(chunk, want);
    }
    return text;
}

std::string Stream::readLine() {
    std::string line;
    uint8_t b;
    while (read(&b, 1) == 1) {
        if (b == '\n') break;
        if (b == '\r') {
            // A lone CR also ends a line, so the byte after it must be looked at and, unless it is
            // LF, given back: in "A\rB" the B is read, then the position returns to it for the
            // next line.
            uint64_t after = position();
            uint8_t next;
            if (read(&next, 1) == 1 && next != '\n') setPosition(after);
            break;
        }
        line.push_back(static_cast<char>(b));
    }
    return line;
}

void Stream::writeU8(uint8_t value) { writeExact(&value, 1); }

void Stream::writeU16(uint16_t value) {
    uint8_t b[2];
    storeU16(b, value);
    writeExact(b, 2);
}

void Stream::writeU32(uint32_t value) {
    uint8_t b[4];
    storeU32(b, value);
    writeExact(b, 4);
}

void Stream::writeU64(uint64_t value) {
    writeU32(static_cast<uint32_t>(value));
    writeU32(static_cast<uint32_t>(value >> 32));
}

void Stream::writeText(std::string_view text) { writeExact(text.data(), text.size()); }

void copyStream(Stream& destination, Stream& source, bool keepPosition) {
    uint64_t remembered = 0;
    if (keepPosition) {
        remembered = source.position();
        source.setPosition(0);
    }
    // One 4 MiB block, or less for a smaller source: small members are
    // copied often, and the buffer is overwritten before it is read.
    uint64_t left = source.size() - std::min(source.size(), source.position());
    // A source with 10,000 bytes left gets a block of that size. The lower bound of 1 matters for
    // an empty source or one whose size reads as 0, as a block of no bytes could not read
    // anything.
    size_t blockSize = static_cast<size_t>(std::clamp<uint64_t>(left, 1, kCopyBlockSize));
    auto buffer = std::make_unique_for_overwrite<uint8_t[]>(blockSize);
    while (!source.eof()) {
        size_t n = source.read(buffer.get(), blockSize);
        if (n == 0) break;  // a source whose size overstates its content
        destination.writeExact(buffer.get(), n);
    }
    // Reached only when the copy succeeds; after an error the source stays where the copy stopped.
    if (keepPosition) source.setPosition(remembered);
}

}  // namespace quorvex
