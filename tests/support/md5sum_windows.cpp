/*
 * Computes a file's MD5 with Windows' own CNG library and returns it as 32 lowercase hex digits.
 * The hash object depends on the algorithm provider, so the two are opened in that order and
 * released in reverse, before a read or hash failure is thrown.
 */
#include <windows.h>
#include <bcrypt.h>

#include <fstream>
#include <stdexcept>
#include <vector>

#include "support/game_image.h"

namespace quorvex::test {

// The file streamed through CNG's MD5, so that images of gigabytes cost no
// memory.
std::string md5sumOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("md5sumOf: can't open " + file.string());
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0) != 0)
        throw std::runtime_error("md5sumOf: no MD5 provider");
    if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) != 0) {
        BCryptCloseAlgorithmProvider(algorithm, 0);
        throw std::runtime_error("md5sumOf: BCryptCreateHash failed");
    }
    std::vector<char> buffer(4 << 20);
    bool ok = true;
    while (ok && in) {
        // The last read usually comes up short and sets the fail bit, but gcount still tells how
        // many bytes to hash before the loop ends.
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        ULONG got = static_cast<ULONG>(in.gcount());
        if (got > 0) ok = BCryptHashData(hash, reinterpret_cast<PUCHAR>(buffer.data()), got, 0) == 0;
    }
    UCHAR digest[16];
    // Reaching the end of the file is normal, so only a bad stream counts as a read error.
    ok = ok && !in.bad() && BCryptFinishHash(hash, digest, sizeof digest, 0) == 0;
    BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!ok) throw std::runtime_error("md5sumOf: can't read " + file.string());
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (UCHAR byte : digest) {
        // High half first: the byte 0x0a becomes "0a".
        text += hex[byte >> 4];
        text += hex[byte & 15];
    }
    return text;
}

}  // namespace quorvex::test
