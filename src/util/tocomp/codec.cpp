#include "util/tocomp/codec.h"

#include <bit>
#include <cstring>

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
template <int F>
struct MatchTree {
    uint8_t text[N + F - 1];
    uint16_t lson[N + 1];
    uint16_t rson[N + 257];  // N + 1 + c is the root of the tree of first byte c
    uint16_t dad[N + 1];
    int matchPosition = 0;
    int matchLength = 0;

    void init() {
        for (int i = N + 1; i <= N + 256; ++i) rson[i] = NIL;
        for (int i = 0; i < N; ++i) dad[i] = NIL;
    }

    // The first index in 1..F-1 where key and node differ (F when they are
    // equal throughout); `cmp` gets key[i] - node[i] there.
    static int firstDifference(const uint8_t* key, const uint8_t* node, int& cmp) {
        int i = 1;
        if constexpr (std::endian::native == std::endian::little) {
            // Eight bytes at a time: on a little-endian host the lowest set
            // bit of the XOR belongs to the first differing byte.
            for (; i + 8 <= F; i += 8) {
                uint64_t a, b;
                std::memcpy(&a, key + i, 8);
                std::memcpy(&b, node + i, 8);
                if (uint64_t x = a ^ b) {
                    int k = i + (std::countr_zero(x) >> 3);
                    cmp = int(key[k]) - int(node[k]);
                    return k;
                }
            }
        }
        for (; i < F; ++i) {
            if (key[i] != node[i]) {
                cmp = int(key[i]) - int(node[i]);
                return i;
            }
        }
        cmp = 0;
        return F;
    }

    void insertNode(int r) {
        int cmp = 1;
        const uint8_t* key = &text[r];
        int p = N + 1 + key[0];
        rson[r] = lson[r] = NIL;
        matchLength = 0;
        for (;;) {
            if (cmp >= 0) {
                if (rson[p] != NIL) {
                    p = rson[p];
                } else {
                    rson[p] = static_cast<uint16_t>(r);
                    dad[r] = static_cast<uint16_t>(p);
                    return;
                }
            } else {
                if (lson[p] != NIL) {
                    p = lson[p];
                } else {
                    lson[p] = static_cast<uint16_t>(r);
                    dad[r] = static_cast<uint16_t>(p);
                    return;
                }
            }
            int i = firstDifference(key, &text[p], cmp);
            if (i > matchLength) {
                matchPosition = p;
                if ((matchLength = i) >= F) break;
            }
        }
        // Full-length match: r replaces p in the tree.
        dad[r] = dad[p];
        lson[r] = lson[p];
        rson[r] = rson[p];
        dad[lson[p]] = static_cast<uint16_t>(r);
        dad[rson[p]] = static_cast<uint16_t>(r);
        if (rson[dad[p]] == p)
            rson[dad[p]] = static_cast<uint16_t>(r);
        else
            lson[dad[p]] = static_cast<uint16_t>(r);
        dad[p] = NIL;
    }

    void deleteNode(int p) {
        if (dad[p] == NIL) return;  // not in the tree
        int q;
        if (rson[p] == NIL) {
            q = lson[p];
        } else if (lson[p] == NIL) {
            q = rson[p];
        } else {
            // Two children: the rightmost node of the left subtree takes p's place.
            q = lson[p];
            if (rson[q] != NIL) {
                do q = rson[q];
                while (rson[q] != NIL);
                rson[dad[q]] = lson[q];
                dad[lson[q]] = dad[q];
                lson[q] = lson[p];
                dad[lson[p]] = static_cast<uint16_t>(q);
            }
            rson[q] = rson[p];
            dad[rson[p]] = static_cast<uint16_t>(q);
        }
        dad[q] = dad[p];
        if (rson[dad[p]] == p)
            rson[dad[p]] = static_cast<uint16_t>(q);
        else
            lson[dad[p]] = static_cast<uint16_t>(q);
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

template <int F, bool kRuns>
int decode(std::span<const uint8_t> body, std::span<uint8_t> output, size_t& produced) {
    uint8_t window[N];
    std::memcpy(window, kInitialWindow.data(), N);
    int r = N - F;

    const uint8_t* in = body.data();
    const uint8_t* const inEnd = in + body.size();
    uint8_t* out = output.data();
    uint8_t* const outEnd = out + output.size();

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
            window[r] = c;
            r = (r + 1) & kMask;
            continue;
        }
        if (in == inEnd) break;
        const int b0 = *in++;
        if (in == inEnd) break;
        const int b1 = *in++;
        const int position = b0 | ((b1 & 0xF0) << 4);
        const int n = (b1 & 0x0F) + kThreshold;
        if (!kRuns || n < F) {
            // Reference of n + 1 bytes, copied one at a time: the source may
            // overlap the bytes being produced.
            const ptrdiff_t wanted = n + 1;
            const ptrdiff_t count = wanted < outEnd - out ? wanted : outEnd - out;
            for (ptrdiff_t k = 0; k < count; ++k) {
                const uint8_t c = window[(position + k) & kMask];
                *out++ = c;
                window[r] = c;
                r = (r + 1) & kMask;
            }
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
        for (ptrdiff_t k = 0; k < count; ++k) {
            window[r] = c;
            r = (r + 1) & kMask;
        }
        if (count < wanted) break;
    }
    if (in != inEnd) return ERROR_BAD_INPUT;
    produced = static_cast<size_t>(out - output.data());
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
