// Writes SB7 script files from scratch (the sample game, tests): strings, text tables,
// functions and their instructions are added in any order, and `build` lays
// them out as the game does (header, instructions, function descriptors,
// text tables, strings last).
//
//   mkgame::Sb7Writer w;
//   uint32_t hello = w.addString("Hello");
//   w.addTable({hello});
//   w.beginFunction();
//   w.pushString(w.addString("Bye"));
//   w.ret();
//   std::vector<uint8_t> file = w.build();
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::mkgame {

class Sb7Writer {
public:
    // Where `build` put the blocks (absolute file offsets).
    struct Layout {
        uint32_t instructionOffset = 0;
        uint32_t infoOffset = 0;
        uint32_t tableOffset = 0;
        uint32_t textOffset = 0;
        uint32_t textSize = 0;
    };

    // Appends game bytes and a terminator to the string block and returns
    // their string-block offset. Identical strings are not merged.
    uint32_t addString(std::string_view gameBytes);
    // Appends a text table of string-block offsets; returns its number.
    uint32_t addTable(std::vector<uint32_t> stringOffsets);

    // Starts a new function: instructions added next belong to it. Returns
    // the function's number (its descriptor's index).
    uint32_t beginFunction();
    // Appends an instruction; returns its index in the instruction block.
    uint32_t instruction(uint32_t opcode, uint32_t kind = 0, uint32_t value = 0, uint32_t target = 0);
    uint32_t pushString(uint32_t stringOffset);  // PUSH_CONST, kind 2
    uint32_t pushInt(int32_t value);             // PUSH_CONST, kind 1, subtype 2
    uint32_t pushFloat(float value);             // PUSH_CONST, kind 1, subtype 3
    uint32_t pushTable(uint32_t table);          // PUSH_CONST, kind 0x5D
    uint32_t call(uint32_t function);
    uint32_t jump(uint32_t instructionIndex, bool conditional = false);
    uint32_t ret();

    // The whole file.
    std::vector<uint8_t> build(Layout* layout = nullptr) const;

    // Header fields the format does not interpret, with recognisable values.
    std::string version = "SB7 Jun 02 2008 17:45:12";  // at most 32 bytes
    uint32_t unk_ptr0 = 0xA0A0A0A0;
    uint32_t TextTable2 = 0xA1A1A1A1;
    uint32_t unk_ptr1 = 0xA2A2A2A2;
    uint32_t unk_ptr2 = 0xA3A3A3A3;
    uint32_t unk_ptr3 = 0xA4A4A4A4;
    // Bytes after the string block (a writer of the format drops them).
    std::vector<uint8_t> trailer;

private:
    struct Instruction {
        uint32_t opcode, kind, value, target;
    };
    struct Function {
        uint32_t firstInstruction;
        uint32_t instructionCount;
    };
    std::vector<uint8_t> strings_;
    std::vector<std::vector<uint32_t>> tables_;
    std::vector<Instruction> instructions_;
    std::vector<Function> functions_;
};

}  // namespace quorvex::mkgame
