/*
 * Gathers strings, text tables, functions and instructions in growing member vectors, and build()
 * serialises them into one byte image. The adders return a block offset or an index that later
 * calls take as an operand; these stay valid because nothing is removed or reordered. build() is
 * const and fills a fresh buffer, so more can be added afterwards and the image built again.
 */
#include "mkgame/sb7_writer.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace quorvex::mkgame {

namespace {

// 32 version bytes plus the 15 words that build() writes behind them: 32 + 60 = 92.
constexpr uint32_t kHeaderSize = 0x5C;

// Stores the least significant byte first; the four bytes at `at` must already exist.
void putU32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

void appendU32(std::vector<uint8_t>& out, uint32_t value) {
    out.resize(out.size() + 4);
    putU32(out, out.size() - 4, value);
}

void alignTo(std::vector<uint8_t>& out, size_t unit) {
    while (out.size() % unit != 0) out.push_back(0);
}

}  // namespace

// The offset is the block's size before the insertion: "Hello" gets 0 and, counting its
// terminator, the next string gets 6.
uint32_t Sb7Writer::addString(std::string_view gameBytes) {
    auto offset = static_cast<uint32_t>(strings_.size());
    strings_.insert(strings_.end(), gameBytes.begin(), gameBytes.end());
    strings_.push_back(0);
    return offset;
}

uint32_t Sb7Writer::addTable(std::vector<uint32_t> stringOffsets) {
    tables_.push_back(std::move(stringOffsets));
    return static_cast<uint32_t>(tables_.size() - 1);
}

// The range starts at the current end of the instruction block, so a function's instructions are
// contiguous and an earlier function cannot be extended once another has begun.
uint32_t Sb7Writer::beginFunction() {
    functions_.push_back(Function{static_cast<uint32_t>(instructions_.size()), 0});
    return static_cast<uint32_t>(functions_.size() - 1);
}

uint32_t Sb7Writer::instruction(uint32_t opcode, uint32_t kind, uint32_t value, uint32_t target) {
    // The count below is kept in functions_.back(), which needs an existing function.
    if (functions_.empty()) throw std::logic_error("Sb7Writer: instruction before the first beginFunction");
    instructions_.push_back(Instruction{opcode, kind, value, target});
    ++functions_.back().instructionCount;
    return static_cast<uint32_t>(instructions_.size() - 1);
}

uint32_t Sb7Writer::pushString(uint32_t stringOffset) { return instruction(0x002, 2, stringOffset, 0); }
uint32_t Sb7Writer::pushInt(int32_t value) { return instruction(0x002, 1, static_cast<uint32_t>(value), 2); }
uint32_t Sb7Writer::pushFloat(float value) { return instruction(0x002, 1, std::bit_cast<uint32_t>(value), 3); }
uint32_t Sb7Writer::pushTable(uint32_t table) { return instruction(0x002, 0x5D, 0, table); }
// A call names its target by the byte offset of the descriptor, which is ten 32-bit words long:
// function 2 becomes 80.
uint32_t Sb7Writer::call(uint32_t function) { return instruction(0x010, 0, 0, function * 40); }
// The index counts from the start of the whole instruction block, not of the function; at 16 bytes
// each, index 3 becomes 48.
uint32_t Sb7Writer::jump(uint32_t instructionIndex, bool conditional) {
    return instruction(conditional ? 0x00E : 0x00D, 0, 0, instructionIndex * 16);
}
uint32_t Sb7Writer::ret() { return instruction(0x00C); }

std::vector<uint8_t> Sb7Writer::build(Layout* layout) const {
    // A longer version would run into the first header word at offset 32.
    if (version.size() > 32) throw std::logic_error("Sb7Writer: the version holds at most 32 bytes");
    std::vector<uint8_t> out(kHeaderSize, 0);
    std::copy(version.begin(), version.end(), out.begin());
    alignTo(out, 16);

    Layout at;
    at.instructionOffset = static_cast<uint32_t>(out.size());
    for (const Instruction& i : instructions_) {
        appendU32(out, i.opcode);
        appendU32(out, i.kind);
        appendU32(out, i.value);
        appendU32(out, i.target);
    }

    at.infoOffset = static_cast<uint32_t>(out.size());
    for (size_t n = 0; n < functions_.size(); ++n) {
        const Function& f = functions_[n];
        // The start and length of the function are in bytes, relative to the instruction block
        // rather than to the file.
        uint32_t fields[10] = {static_cast<uint32_t>(n), 0xB0B0B0B0, 0, 0, f.firstInstruction * 16,
                               f.instructionCount * 16,  0,          0, 0, 0xB9B9B9B9};
        for (uint32_t field : fields) appendU32(out, field);
    }

    at.tableOffset = static_cast<uint32_t>(out.size());
    // Table starts count from the table block and so skip the directory: tables of 3 and 2 strings
    // have an 8-byte directory and start at 8 and 20.
    uint32_t directoryEnd = static_cast<uint32_t>(4 * tables_.size());
    uint32_t tableStart = directoryEnd;
    for (const std::vector<uint32_t>& table : tables_) {
        appendU32(out, tableStart);
        tableStart += static_cast<uint32_t>(4 * table.size());
    }
    for (const std::vector<uint32_t>& table : tables_)
        for (uint32_t offset : table) appendU32(out, offset);
    // Measured before the padding, which therefore does not count as table data.
    uint32_t tableSize = static_cast<uint32_t>(out.size()) - at.tableOffset;
    alignTo(out, 16);

    at.textOffset = static_cast<uint32_t>(out.size());
    // Counts the strings only; the trailer appended below stays outside the recorded size.
    at.textSize = static_cast<uint32_t>(strings_.size());
    out.insert(out.end(), strings_.begin(), strings_.end());
    out.insert(out.end(), trailer.begin(), trailer.end());

    const uint32_t fields[] = {unk_ptr0,
                               TextTable2,
                               static_cast<uint32_t>(functions_.size()),
                               static_cast<uint32_t>(40 * functions_.size()),
                               at.infoOffset,
                               unk_ptr1,
                               static_cast<uint32_t>(tables_.size()),
                               tableSize,
                               at.tableOffset,
                               static_cast<uint32_t>(16 * instructions_.size()),
                               at.instructionOffset,
                               at.textSize,
                               at.textOffset,
                               unk_ptr2,
                               unk_ptr3};
    // The header was left zero until now because the block offsets are known only after the blocks
    // are laid out. The words fill bytes 32 to 91.
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) putU32(out, 32 + 4 * i, fields[i]);
    if (layout) *layout = at;
    return out;
}

}  // namespace quorvex::mkgame
