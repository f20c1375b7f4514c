// Writers of the game's FPS2 and FPS3 archives from scratch (the sample game, tests).
// They lay files out differently from the system's rebuild (table placed
// late, data in reverse order with gaps), so that readers are checked on
// the recorded offsets and not on one layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvex {
class FileContainer;
}

namespace quorvex::mkgame {

// A member's whole content as text.
std::string contentOf(FileContainer& node);

struct Fps3Member {
    std::vector<uint8_t> nameField;  // written into the 32-byte field, NUL-padded
    std::string data;
};

struct Fps3File {
    std::vector<Fps3Member> members;
    uint32_t unk0 = 0x11111111;
    uint32_t unk1 = 0x22222222;
    uint32_t unk2 = 0x33333333;
};

std::vector<uint8_t> makeFps3(const Fps3File& file);
Fps3Member fps3Member(const std::string& name, const std::string& data);

struct Fps2Member {
    std::string type;  // up to 3 bytes, NUL-padded
    std::string data;  // empty with recordEmpty: the record says start 0, length 0
    uint8_t unk = 0;
    bool recordEmpty = false;
};

std::vector<uint8_t> makeFps2(const std::vector<Fps2Member>& members);

// Little-endian 32-bit value at `offset`.
uint32_t u32At(const std::vector<uint8_t>& bytes, size_t offset);
std::string textAt(const std::vector<uint8_t>& bytes, size_t offset, size_t length);

}  // namespace quorvex::mkgame
