// SB7, the game's compiled script format: a 92-byte header, a block of
// 16-byte instructions, a block of 40-byte function descriptors, a block of
// text tables and, last, a block of zero-terminated game strings.
//
// `SB7` reads such a file and exposes every translatable string as a
// `PatchString`: the strings listed in the text tables, and the string
// constants pushed by instructions. A job assigns new text to them and
// `write`s a new file in which the string block is rebuilt (identical
// strings share one copy) and every pointer to a string is rewritten.
// Everything before the string block stays byte for byte, apart from the
// version field and the pointer slots.
//
// All integers are unsigned 32-bit little-endian; the header's offsets are
// absolute file offsets, string references are offsets into the string
// block. Files are untrusted: a block, table or record that does not fit the
// file is an error naming it.
//
// Used on the patch thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "util/tocommon/formats/text.h"
#include "util/vfs/stream.h"

namespace quorvex {

// The header at offset 0. The comments give the labels of the header listing.
struct SB7Header {
    static constexpr uint32_t kSize = 0x5C;

    std::array<uint8_t, 32> version{};  // VERSION: text, replaced on write
    uint32_t unk_ptr0 = 0;              // unk_ptr0
    uint32_t TextTable2 = 0;            // TextTable2
    uint32_t infoCount = 0;             // InfoCodeBlock: number of function descriptors
    uint32_t infoSize = 0;              // InfoCodeBlock: bytes
    uint32_t infoOffset = 0;            // InfoCodeBlock
    uint32_t unk_ptr1 = 0;              // unk_ptr1
    uint32_t tableCount = 0;            // TextTable: number of text tables
    uint32_t tableSize = 0;             // TextTable: bytes
    uint32_t tableOffset = 0;           // TextTable
    uint32_t instructionSize = 0;       // Instructions: bytes
    uint32_t instructionOffset = 0;     // Instructions
    uint32_t textSize = 0;              // Text: bytes of the string block
    uint32_t textOffset = 0;            // Text
    uint32_t unk_ptr2 = 0;              // unk_ptr2
    uint32_t unk_ptr3 = 0;              // unk_ptr3

    static SB7Header read(Stream& stream);
};

// One 16-byte instruction.
struct INST {
    static constexpr uint32_t kSize = 16;

    static constexpr uint32_t PUSH_VAR = 0x000;
    static constexpr uint32_t PUSH_LVAR = 0x001;
    static constexpr uint32_t PUSH_CONST = 0x002;
    static constexpr uint32_t CALL = 0x010;
    static constexpr uint32_t JUMP = 0x00D;
    static constexpr uint32_t JUMP_COND = 0x00E;

    // `kind` of PUSH_CONST: the operand's form.
    static constexpr uint32_t KIND_NUMBER = 1;    // `target` 2: integer, 3: float bits
    static constexpr uint32_t KIND_STRING = 2;    // `value`: string-block offset
    static constexpr uint32_t KIND_TABLE = 0x5D;  // `target`: table number
    static constexpr uint32_t NUMBER_INT = 2;
    static constexpr uint32_t NUMBER_FLOAT = 3;

    uint32_t opcode = 0;
    uint32_t kind = 0;   // PUSH_CONST: operand kind; variable pushes: the variable number
    uint32_t value = 0;  // PUSH_CONST: the operand
    uint32_t target =
        0;  // PUSH_CONST: number subtype or table; CALL: descriptor byte offset; jumps: instruction byte offset

    // The listing's name of an opcode ("?" marks a guessed meaning); empty
    // for opcodes without one.
    static const char* mnemonic(uint32_t opcode);
};

// One 40-byte function descriptor. Only the first instruction's byte offset
// (field 4) and the length (field 5) are understood; the descriptor block is
// never changed.
struct ICB {
    static constexpr uint32_t kSize = 40;

    std::array<uint32_t, 10> fields{};

    uint32_t instructionOffset() const { return fields[4]; }
    uint32_t length() const { return fields[5]; }
};

// One translatable string and the 4-byte slot that points to it.
class PatchString {
public:
    // Decodes one zero-terminated string from the stream's position in
    // script style, keeping the parameter list of that decoding.
    PatchString(uint32_t pointerOffset, Stream& textStream);
    // An empty text (a reference past the end of the string block).
    explicit PatchString(uint32_t pointerOffset);
    virtual ~PatchString() = default;

    // The game bytes of `text`, terminator included.
    virtual std::vector<uint8_t> toBytes();

    uint32_t pointerOffset = 0;  // absolute file offset of the slot
    std::string text;            // current tagged text (script style); jobs assign here
    std::string loadedText;      // the text as loaded
    std::vector<StringEncoder::PARAM> params;
};

class SB7 {
public:
    // Reads the header at the stream's position (callers pass a stream at 0)
    // and loads the tables, instructions and strings. The stream is kept as
    // `source` and must stay open until the last `write` has finished.
    explicit SB7(StreamPtr input);
    virtual ~SB7() = default;
    SB7(const SB7&) = delete;
    SB7& operator=(const SB7&) = delete;

    virtual std::vector<ICB> readInfoCodeBlocks();
    virtual void loadTableStrings();
    virtual void loadInstructionStrings();
    // The string-block offsets of table i.
    virtual std::vector<uint32_t> getTable(int table);
    // The strings at these string-block offsets, decoded in default style.
    virtual std::vector<std::string> getStrings(const std::vector<uint32_t>& offsets);
    virtual void loadTableOffsets();
    // The listing of tables, descriptors and instructions.
    virtual void dump(Stream& output);
    // Writes the rebuilt file to `output`, which must be empty and at 0.
    virtual void write(Stream& output);
    // The rebuilt file in a new memory stream, positioned at its end.
    virtual StreamPtr toStream();

    void loadInstructions();

    // The header listing, to standard output.
    void dumpHeader() const;
    std::string headerListing() const;

    static constexpr char kVersion[] = "SB7 Jul 15 2008 00:00:00";

    SB7Header header;
    StreamPtr source;
    StreamPtr textTableStream;
    std::vector<uint32_t> tableOffsets;  // the directory, then tableSize as end marker
    StreamPtr textStream;
    StreamPtr infoStream;
    StreamPtr instructionStream;
    std::vector<INST> instructions;
    std::vector<PatchString> instructionStrings;
    std::vector<PatchString> tableStrings;

private:
    // Every pointer may name any offset of the string block, and strings
    // need not end before the block does, so a damaged file could make the
    // loaded texts grow with the square of its size. Real scripts hold far
    // less text than this.
    static constexpr uint64_t kTextBudget = 64ull << 20;
    uint64_t textBudget_ = kTextBudget;
    uint32_t textSize_ = 0;  // of the string block as present in the file

    StreamPtr blockView(const char* label, uint32_t offset, uint32_t size);
    PatchString loadString(uint32_t pointerOffset, uint32_t stringOffset);
    std::string stringAt(uint32_t stringOffset, bool scriptStyle);
    void checkWritable();
};

}  // namespace quorvex
