/*
 * Builds FPS3 and FPS2 containers in memory and reads numbers and text back out of such bytes.
 * Both builders lay out a header, a table of fixed-size records and then the data, with 32-bit
 * values stored low byte first. Data is placed from the last member to the first with gaps
 * between, so a reader has to follow the recorded offsets rather than assume table order.
 */
#include "mkgame/fps_writer.h"

#include "util/vfs/file_container.h"

#include <stdexcept>

namespace quorvex::mkgame {

std::string contentOf(FileContainer& node) {
    auto bytes = node.readAll();
    return std::string(bytes.begin(), bytes.end());
}

namespace {

// Writing past the end grows the vector with zeros, so callers may leave gaps and need not size it
// first.
void putU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    if (bytes.size() < offset + 4) bytes.resize(offset + 4, 0);
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void putBytes(std::vector<uint8_t>& bytes, size_t offset, const std::string& data) {
    if (bytes.size() < offset + data.size()) bytes.resize(offset + data.size(), 0);
    for (size_t i = 0; i < data.size(); ++i) bytes[offset + i] = static_cast<uint8_t>(data[i]);
}

}  // namespace

uint32_t u32At(const std::vector<uint8_t>& bytes, size_t offset) {
    // All four bytes must exist: in 10 bytes, offset 6 is the last one accepted.
    if (offset + 4 > bytes.size()) throw std::out_of_range("u32At beyond the bytes");
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
    return value;
}

std::string textAt(const std::vector<uint8_t>& bytes, size_t offset, size_t length) {
    if (offset + length > bytes.size()) throw std::out_of_range("textAt beyond the bytes");
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                       bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

Fps3Member fps3Member(const std::string& name, const std::string& data) {
    return Fps3Member{std::vector<uint8_t>(name.begin(), name.end()), data};
}

std::vector<uint8_t> makeFps3(const Fps3File& file) {
    const auto count = static_cast<uint32_t>(file.members.size());
    // Table after a gap of 12 bytes; data after the table, last member first.
    const uint32_t starte = 40;
    // Two members put the table at 40 to 119 and the first data at 127. If the last member has 10
    // bytes, the one before it starts at 127 + 10 + 5 = 142.
    size_t dataAt = starte + 40 * count + 7;
    std::vector<uint8_t> bytes(starte + 40 * count, 0);
    putBytes(bytes, 0, "FPS3");
    putU32(bytes, 4, count);
    putU32(bytes, 8, starte);
    putU32(bytes, 12, static_cast<uint32_t>(dataAt));
    putU32(bytes, 16, file.unk0);
    putU32(bytes, 20, file.unk1);
    putU32(bytes, 24, file.unk2);
    // Tests before decrementing, so the unsigned index runs from count - 1 down to 0 and an empty
    // list is skipped.
    for (size_t i = count; i-- > 0;) {
        const Fps3Member& member = file.members[i];
        // A name of exactly 32 bytes is allowed and fills the field, leaving no zero after it.
        if (member.nameField.size() > 32) throw std::invalid_argument("FPS3 name field over 32 bytes");
        size_t record = starte + 40 * i;
        putU32(bytes, record, static_cast<uint32_t>(dataAt));
        putU32(bytes, record + 4, static_cast<uint32_t>(member.data.size()));
        putBytes(bytes, record + 8, std::string(32, '\0'));
        putBytes(bytes, record + 8, std::string(member.nameField.begin(), member.nameField.end()));
        putBytes(bytes, dataAt, member.data);
        dataAt += member.data.size() + 5;
    }
    bytes.resize(dataAt, 0xEE);  // a tail that belongs to no member
    return bytes;
}

std::vector<uint8_t> makeFps2(const std::vector<Fps2Member>& members) {
    const auto count = static_cast<uint32_t>(members.size());
    std::vector<uint8_t> bytes;
    putBytes(bytes, 0, "FPS2");
    putU32(bytes, 4, count);
    size_t dataAt = 8 + 12 * count + 3;
    // The table must exist before the loop, because unk is stored by plain index, which doesn't
    // grow the vector.
    bytes.resize(8 + 12 * count, 0);
    for (size_t i = count; i-- > 0;) {
        const Fps2Member& member = members[i];
        if (member.type.size() > 3) throw std::invalid_argument("FPS2 type over 3 bytes");
        size_t record = 8 + 12 * i;
        // Such a member keeps its slot with offset and size 0, but its type and unk are still
        // written. Its data is left out and dataAt stays put, so the next member written takes
        // that place.
        bool empty = member.recordEmpty;
        putU32(bytes, record, empty ? 0 : static_cast<uint32_t>(dataAt));
        putU32(bytes, record + 4, empty ? 0 : static_cast<uint32_t>(member.data.size()));
        putBytes(bytes, record + 8, std::string(3, '\0'));
        putBytes(bytes, record + 8, member.type);
        bytes[record + 11] = member.unk;
        if (!empty) {
            putBytes(bytes, dataAt, member.data);
            dataAt += member.data.size() + 9;
        }
    }
    // Only the bytes after the last data written become 0xEE, 9 of them, or 3 if no member had
    // data placed; the gaps between members stay zero.
    bytes.resize(dataAt, 0xEE);
    return bytes;
}

}  // namespace quorvex::mkgame
