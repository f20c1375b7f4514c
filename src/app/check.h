// The input image checks: before anything is written, make sure the input
// image set (FS.input) is the North American release of the game in the
// expected state, and afterwards that both images have the same length.
//
// Runs on the thread that runs the jobs; its boxes go through ui(), which
// carries them to the user-interface thread and blocks until answered.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "util/vfs/stream.h"

namespace quorvex {

using Md5Digest = std::array<uint8_t, 16>;

// A file of the input image set and the digests of its known good
// versions; the first one is the one a failure report names.
struct ExpectedDigest {
    std::string path;
    std::vector<Md5Digest> accepted;
};

// The checksums of the released game's files, in report order.
extern const std::vector<ExpectedDigest> releaseDigests;
// The checksums the input check accepts, in report order: the build's
// digest list (QUORVEX_DIGESTS, or the sample game's in a build made with
// neither it nor QUORVEX_PATCH_DIR), else releaseDigests. A wrong or
// damaged image fails here. Modifiable so that tests can check made-up
// images.
extern std::vector<ExpectedDigest> expectedDigests;

// The digest list the build embedded; empty when it accepts the release
// digests. Defined by a source generated at build time.
std::string_view builtDigestList();

// Reads a digest list: one file per line, its container path, white space,
// then one or more MD5 digests in hex separated by white space (the first
// is the one a failure names). "#" starts a comment that runs to the line's
// end; blank lines are skipped. A line without a digest, a digest that is
// not 32 hex digits, or a path listed twice is an error naming the line.
std::vector<ExpectedDigest> parseDigestList(std::string_view text);

// The whole input check: the release, the UNDUB question, the movie pack
// the image needs (there, and its index readable), the digests. `owner` is
// the window that owns the boxes, or null
// for whatever window is active. Returns when the run may go on; otherwise
// throws (an empty message after a box the user has already seen).
void checkInputImage(void* owner = nullptr);
// The first two steps of the input check, without boxes: throws the
// Japanese-release message, or the not-North-American message.
void checkRelease();
// A box and a silent abort when FS.input and FS.output differ in length.
void checkLengths();

// The root of FS.input has "SLPS_255.86" (the Japanese executable).
bool isJapanese();
// The root of FS.input has "SLUS_213.86" (the North American executable).
bool isUSA();

// A warning box with OK and Cancel (Cancel the default); Cancel aborts
// silently.
void askContinue(const std::string& message);
// An error box, then a silent abort.
[[noreturn]] void failWithMessage(const std::string& message);

// Digests the file `path` of FS.input and prints "Comprobando HASH" with
// the verdict; a digest none of `accepted` matches appends a report line to
// `failureText`.
void checkHash(const std::string& path, const std::vector<Md5Digest>& accepted, std::string& failureText);

// RFC 1321 MD5 of the whole stream from its first byte; the stream's
// position is left as it was.
Md5Digest md5OfStream(Stream& stream);
// Two lower-case hexadecimal digits per byte, high nibble first.
std::string toHex(std::span<const uint8_t> bytes);
// The digest written as 32 hexadecimal digits (either case).
Md5Digest digestFromHex(std::string_view hex);

}  // namespace quorvex
