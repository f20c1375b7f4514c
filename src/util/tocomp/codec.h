// The codec of the game's compressed files: an LZSS variant over a 4096-byte
// ring window with a fixed initial content, in two types.
//
// A body is a sequence of groups: one flag byte, then up to 8 tokens, the
// flag bits taken from the least significant upward (1 = literal byte,
// 0 = a two- or three-byte token). A two-byte token names an absolute window
// position P (12 bits) and a length in its low nibble:
//   reference   b0 = P & 0xFF, b1 = (P >> 8) << 4 | (L - 3)
//               type 1: L = 3..18; type 3: L = 3..17
//   short run   (type 3) b0 = fill byte, b1 = (L - 3) << 4 | 0x0F, L = 4..18
//   long run    (type 3) b0 = L - 19, b1 = 0x0F, b2 = fill byte, L = 19..274
// In type 3 a low nibble of 15 always marks a run, never a reference.
//
// The game's own decoder reads what this encoder writes, and the encoder's
// output is one exact byte string for a given input: the match finder is the
// binary search tree of Okumura's LZSS (1989) with its insertion order and
// tie rules, and the choice between run, reference and literal, including a
// one-byte shortening near the end of the input, is fixed as well.
//
// Both functions work on caller-supplied buffers only: no allocation, no
// exceptions, and hostile bodies never make the decoder read or write
// outside the given buffers. They may be called from any thread; all state
// is on the caller's stack.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvex::tocomp {

// Result codes of the codec; the wrapper turns them into errors by name.
enum ResultCode : int {
    kOk = 0,
    ERROR_FILE_IN = -1,
    ERROR_FILE_OUT = -2,
    ERROR_MALLOC = -3,
    ERROR_BAD_INPUT = -4,
    ERROR_UNKNOWN_VERSION = -5,
    ERROR_FILES_MISMATCH = -6,
};

inline constexpr size_t kWindowSize = 4096;  // N
inline constexpr int kThreshold = 2;         // longest length still sent as a literal
inline constexpr int kLongestRun = 274;      // type 3 only

// The maximum reference length F of a type (18 for type 1, 17 for type 3),
// or 0 for a type the game does not know.
constexpr int maxMatchLength(int type) { return type == 1 ? 18 : type == 3 ? 17 : 0; }

// The window content both sides start from: 0x000-0x7FF holds v,00 four
// times for each byte value v, 0x800-0xEFF holds v,FF,v,FF,v,FF,v, and
// 0xF00-0xFFF is zero.
const std::array<uint8_t, kWindowSize>& initialWindow();

// Encodes `input` as a body of the given type into `output`. On kOk,
// `written` is the body length. ERROR_BAD_INPUT when the body does not fit
// into `output`; ERROR_UNKNOWN_VERSION for a type other than 1 or 3.
int encodeBody(int type, std::span<const uint8_t> input, std::span<uint8_t> output, size_t& written) noexcept;

// Decodes a body of the given type into `output`, stopping when `output` is
// full. On kOk, `produced` is the number of bytes output. A body that ends in
// the middle of a token (or with unused flag bits) ends normally; a body with
// bytes left over once `output` is full gives ERROR_BAD_INPUT.
// ERROR_UNKNOWN_VERSION for a type other than 1 or 3.
int decodeBody(int type, std::span<const uint8_t> body, std::span<uint8_t> output, size_t& produced) noexcept;

}  // namespace quorvex::tocomp
