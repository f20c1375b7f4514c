#include "util/tocomp/codec.h"

#include <bit>
#include <cstring>
#if defined(_MSC_VER)
#include <stdlib.h>
#endif

namespace quorvex::tocomp {

namespace {

constexpr int N = static_cast<int>(kWindowSize);
constexpr int kMask = N - 1;
constexpr int NIL = N;  // the null link of the match tree

constexpr std::array<uint8_t, kWindowSize> makeInitialWindow() {
    std::array<uint8_t, kWindowSize> window{};
    size_t i = 0;
    for (int v = 0; v < 256; ++v) {
        for (int k = 0; k < 4; ++k) {
            window[i++] = static_cast<uint8_t>(v);
            window[i++] = 0x00;
        }
    }
    for (int v = 0; v < 256; ++v) {
        for (int k = 0; k < 3; ++k) {
            window[i++] = static_cast<uint8_t>(v);
            window[i++] = 0xFF;
        }
        window[i++] = static_cast<uint8_t>(v);
    }
    return window;  // 0xF00-0xFFF stay zero
}

constexpr std::array<uint8_t, kWindowSize> kInitialWindow = makeInitialWindow();
static_assert(kInitialWindow[0x7FE] == 0xFF && kInitialWindow[0x7FF] == 0x00);
static_assert(kInitialWindow[0x800] == 0x00 && kInitialWindow[0x801] == 0xFF && kInitialWindow[0x807] == 0x01);
static_assert(kInitialWindow[0xEFF] == 0xFF && kInitialWindow[0xF00] == 0x00);

// Okumura's match finder: every window position that may be referenced is a
// node of a binary search tree keyed by the F bytes starting there, one tree
// per first byte. Inserting a position finds the longest match on the way
// down; a position whose key equals an existing node's completely takes that
// node's place, so the most recent of equal strings is the one kept.
//
// `text` holds the window plus F - 1 bytes that mirror its start, so a key
// that wraps around the ring is still one contiguous run of bytes.
//
// The rules fix which nodes a search visits and what it finds, not how the
// work is done. Here a node's two links sit side by side (son[p][0] the
// left, son[p][1] the right child), in one small block with the window; and
// the key's bytes 1 to 16 are compared eight at a time as big-endian words,
// whose order is the order of the bytes, so one comparison of two words
// gives both where the first difference lies and which way it goes.
template <int F>
struct MatchTree {
    static_assert(F == 17 || F == 18, "the key is compared as bytes 1-16 and, for F = 18, byte 17");

    uint8_t text[N + F - 1];
    uint16_t son[N + 257][2];  // N + 1 + c is the root of the tree of first byte c (right link only)
    uint16_t dad[N + 1];
    int matchPosition = 0;
    int matchLength = 0;

    void init() {
        for (int i = N + 1; i <= N + 256; ++i) son[i][1] = NIL;
        for (int i = 0; i < N; ++i) dad[i] = NIL;
    }

    static uint64_t bigEndianWord(const uint8_t* bytes) {
        uint64_t word;
        std::memcpy(&word, bytes, 8);
        if constexpr (std::endian::native == std::endian::little) {
#if defined(_MSC_VER)
            word = _byteswap_uint64(word);
#else
            word = __builtin_bswap64(word);
#endif
        }
        return word;
    }

    void insertNode(int r) {
        const uint8_t* const key = &text[r];
        const uint64_t key0 = bigEndianWord(key + 1);
        const uint64_t key1 = bigEndianWord(key + 9);
        // Unsigned and as wide as a pointer: the walk from link to link is
        // the critical path, and it takes no sign extension this way.
        size_t p = N + 1 + key[0];
        son[r][0] = son[r][1] = NIL;
        // The best match so far lives in registers during the walk.
        int bestLength = 0;
        size_t bestPosition = static_cast<size_t>(matchPosition);
        bool right = true;  // the comparison so far: key >= node
        for (;;) {
            // A branch, not an index: in the deep trees of regular data the
            // way down is mostly the same, and a predicted branch lets the
            // next node's link load before this comparison is done.
            const int side = right ? 1 : 0;
            if (son[p][side] == NIL) {
                son[p][side] = static_cast<uint16_t>(r);
                dad[r] = static_cast<uint16_t>(p);
                matchLength = bestLength;
                matchPosition = static_cast<int>(bestPosition);
                return;
            }
            if (right)
                p = son[p][1];
            else
                p = son[p][0];
            const uint8_t* const node = &text[p];
            // The first index in 1..F-1 where key and node differ, F when
            // they are equal throughout.
            int i;
            const uint64_t node0 = bigEndianWord(node + 1);
            if (key0 != node0) {
                i = 1 + (std::countl_zero(key0 ^ node0) >> 3);
                right = key0 > node0;
            } else {
                const uint64_t node1 = bigEndianWord(node + 9);
                if (key1 != node1) {
                    i = 9 + (std::countl_zero(key1 ^ node1) >> 3);
                    right = key1 > node1;
                } else if (F == 18 && key[17] != node[17]) {
                    i = 17;
                    right = key[17] > node[17];
                } else {
                    i = F;
                }
            }
            if (i > bestLength) {
                bestPosition = p;
                if ((bestLength = i) >= F) break;
            }
        }
        matchLength = bestLength;
        matchPosition = static_cast<int>(bestPosition);
        // Full-length match: r replaces p in the tree.
        dad[r] = dad[p];
        son[r][0] = son[p][0];
        son[r][1] = son[p][1];
        dad[son[p][0]] = static_cast<uint16_t>(r);
        dad[son[p][1]] = static_cast<uint16_t>(r);
        son[dad[p]][son[dad[p]][1] == p] = static_cast<uint16_t>(r);
        dad[p] = NIL;
    }

    void deleteNode(int p) {
        if (dad[p] == NIL) return;  // not in the tree
        int q;
        if (son[p][1] == NIL) {
            q = son[p][0];
        } else if (son[p][0] == NIL) {
            q = son[p][1];
        } else {
            // Two children: the rightmost node of the left subtree takes p's place.
            q = son[p][0];
            if (son[q][1] != NIL) {
                do q = son[q][1];
                while (son[q][1] != NIL);
                son[dad[q]][1] = son[q][0];
                dad[son[q][0]] = dad[q];
                son[q][0] = son[p][0];
                dad[son[p][0]] = static_cast<uint16_t>(q);
            }
            son[q][1] = son[p][1];
            dad[son[p][1]] = static_cast<uint16_t>(q);
        }
        dad[q] = dad[p];
        son[dad[p]][son[dad[p]][1] == p] = static_cast<uint16_t>(q);
        dad[p] = NIL;
    }
};

template <int F, bool kRuns>
int encode(std::span<const uint8_t> input, std::span<uint8_t> output, size_t& written) {
    MatchTree<F> tree;
    tree.init();
    uint8_t* const text = tree.text;
    std::memcpy(text, kInitialWindow.data(), N);
    std::memcpy(text + N, kInitialWindow.data(), F - 1);

    const uint8_t* const end = input.data() + input.size();
    const uint8_t* next = input.data();  // first input byte not yet in the text buffer
    int s = 0;                           // the oldest position, overwritten next
    int r = N - F;                       // the current position
    int len = 0;                         // lookahead bytes at text[r..]
    while (len < F && next < end) text[r + len++] = *next++;
    written = 0;
    if (len == 0) return kOk;

    for (int i = 1; i <= F; ++i) tree.insertNode(r - i);
    tree.insertNode(r);

    const uint8_t* cur = input.data();  // the input byte at text[r]
    const uint8_t* runEnd = cur;        // end of the run of equal bytes cur is in

    uint8_t group[1 + 8 * 3];
    group[0] = 0;
    size_t groupLength = 1;
    uint8_t mask = 1;
    uint8_t* const out = output.data();
    const size_t capacity = output.size();
    size_t outLength = 0;
    auto appendGroup = [&]() {
        if (capacity - outLength < groupLength) return false;
        std::memcpy(out + outLength, group, groupLength);
        outLength += groupLength;
        return true;
    };

    while (len > 0) {
        ptrdiff_t runLength = 0;
        if constexpr (kRuns) {
            if (runEnd <= cur) {
                runEnd = cur + 1;
                while (runEnd < end && *runEnd == *cur) ++runEnd;
            }
            runLength = runEnd - cur;
        }
        ptrdiff_t matchLength = tree.matchLength;
        if (matchLength > len) matchLength = len;
        if constexpr (kRuns) {
            if (runLength > kLongestRun) runLength = kLongestRun;
        }

        // Near the end of the input the winning kind of token is shortened
        // by one byte; wasteful, but part of the fixed output.
        const ptrdiff_t unread = end - next;
        bool runWins = kRuns && runLength > 3 && runLength >= matchLength;
        if (runWins) {
            if (unread <= runLength) --runLength;
        } else {
            if (unread <= matchLength) --matchLength;
        }
        runWins = kRuns && runLength > 3 && runLength >= matchLength;

        ptrdiff_t length;
        if (runWins) {
            const uint8_t c = text[r];
            if (runLength <= 18) {
                group[groupLength++] = c;
                group[groupLength++] = static_cast<uint8_t>(((runLength - 3) << 4) | 0x0F);
            } else {
                group[groupLength++] = static_cast<uint8_t>(runLength - 19);
                group[groupLength++] = 0x0F;
                group[groupLength++] = c;
            }
            length = runLength;
        } else if (matchLength > kThreshold) {
            const int position = tree.matchPosition;
            group[groupLength++] = static_cast<uint8_t>(position);
            group[groupLength++] = static_cast<uint8_t>(((position >> 4) & 0xF0) | (matchLength - (kThreshold + 1)));
            length = matchLength;
        } else {
            group[0] |= mask;
            group[groupLength++] = text[r];
            length = 1;
        }
        mask = static_cast<uint8_t>(mask << 1);
        if (mask == 0) {
            if (!appendGroup()) return ERROR_BAD_INPUT;
            group[0] = 0;
            groupLength = 1;
            mask = 1;
        }

        ptrdiff_t i = 0;
        for (; i < length && next < end; ++i) {
            tree.deleteNode(s);
            const uint8_t c = *next++;
            text[s] = c;
            if (s < F - 1) text[s + N] = c;
            s = (s + 1) & kMask;
            r = (r + 1) & kMask;
            ++cur;
            tree.insertNode(r);
        }
        for (; i < length; ++i) {
            tree.deleteNode(s);
            s = (s + 1) & kMask;
            r = (r + 1) & kMask;
            ++cur;
            if (--len) tree.insertNode(r);
        }
    }
    if (groupLength > 1 && !appendGroup()) return ERROR_BAD_INPUT;
    written = outLength;
    return kOk;
}

// The decoder keeps no window of its own: the output is the window. The
// byte at window position P, with o bytes output so far, is the output
// byte d places back, where d = ((N - F + o - P - 1) mod N) + 1 (1 to N):
// the last one written to that position. Before N bytes are out, a
// position not written yet still holds the initial window's byte.
template <int F, bool kRuns>
int decode(std::span<const uint8_t> body, std::span<uint8_t> output, size_t& produced) {
    const uint8_t* in = body.data();
    const uint8_t* const inEnd = in + body.size();
    uint8_t* const begin = output.data();
    uint8_t* out = begin;
    uint8_t* const outEnd = out + output.size();

    // Copies `count` bytes from window position `position` to the output.
    auto copyFromWindow = [&](int position, ptrdiff_t count) {
        const ptrdiff_t o = out - begin;
        const ptrdiff_t back = ((N - F + o - position - 1) & kMask) + 1;
        if (back <= o && back >= count) {
            std::memcpy(out, out - back, static_cast<size_t>(count));  // no overlap
            out += count;
            return;
        }
        // Overlapping (the copy repeats bytes it is producing) or reaching
        // into the initial window: one byte at a time.
        for (ptrdiff_t k = 0; k < count; ++k, ++out) {
            const ptrdiff_t from = o + k - back;
            *out = from >= 0 ? begin[from] : kInitialWindow[(position + k) & kMask];
        }
    };

    unsigned flags = 0;  // the flag byte in bits 0-7, bit 8 onward count the bits left
    for (;;) {
        flags >>= 1;
        if ((flags & 0x100) == 0) {
            if (in == inEnd) break;
            flags = *in++ | 0xFF00u;
        }
        if (flags & 1) {
            if (in == inEnd) break;
            const uint8_t c = *in++;
            if (out == outEnd) break;
            *out++ = c;
            continue;
        }
        if (in == inEnd) break;
        const int b0 = *in++;
        if (in == inEnd) break;
        const int b1 = *in++;
        const int position = b0 | ((b1 & 0xF0) << 4);
        const int n = (b1 & 0x0F) + kThreshold;
        if (!kRuns || n < F) {
            // Reference of n + 1 bytes.
            const ptrdiff_t wanted = n + 1;
            const ptrdiff_t count = wanted < outEnd - out ? wanted : outEnd - out;
            if (count > 0) copyFromWindow(position, count);
            if (count < wanted) break;
            continue;
        }
        uint8_t c;
        ptrdiff_t wanted;
        if (position < 256) {  // long run: the fill byte follows
            if (in == inEnd) break;
            c = *in++;
            wanted = position + F + 2;
        } else {
            c = static_cast<uint8_t>(b0);
            wanted = (position >> 8) + 3;
        }
        const ptrdiff_t count = wanted < outEnd - out ? wanted : outEnd - out;
        // A full (or empty, hence null) output takes no fill at all.
        if (count > 0) std::memset(out, c, static_cast<size_t>(count));
        out += count;
        if (count < wanted) break;
    }
    if (in != inEnd) return ERROR_BAD_INPUT;
    produced = static_cast<size_t>(out - begin);
    return kOk;
}

}  // namespace

const std::array<uint8_t, kWindowSize>& initialWindow() { return kInitialWindow; }

int encodeBody(int type, std::span<const uint8_t> input, std::span<uint8_t> output, size_t& written) noexcept {
    written = 0;
    switch (type) {
        case 1:
            return encode<maxMatchLength(1), false>(input, output, written);
        case 3:
            return encode<maxMatchLength(3), true>(input, output, written);
        default:
            return ERROR_UNKNOWN_VERSION;
    }
}

int decodeBody(int type, std::span<const uint8_t> body, std::span<uint8_t> output, size_t& produced) noexcept {
    produced = 0;
    switch (type) {
        case 1:
            return decode<maxMatchLength(1), false>(body, output, produced);
        case 3:
            return decode<maxMatchLength(3), true>(body, output, produced);
        default:
            return ERROR_UNKNOWN_VERSION;
    }
}

}  // namespace quorvex::tocomp
