/*
 * Feeds bytes to the host's MD5 implementation, CNG on Windows and OpenSSL elsewhere, and returns
 * the 16-byte digest. The constructor starts the one computation that updates extend and finish
 * ends, and a host failure at any stage becomes an Error.
 */
#include "util/platform/md5.h"

#ifdef _WIN32
#include <windows.h>
// <bcrypt.h> needs the types of <windows.h>.
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

#include <climits>

#include "util/error.h"

namespace quorvex::platform {

#ifdef _WIN32

// The hash is destroyed before the provider it was created from. Null handles are skipped, so a
// constructor that failed halfway still cleans up.
struct Md5::Host {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~Host() {
        if (hash) BCryptDestroyHash(hash);
        if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Md5::Md5() : host_(std::make_unique<Host>()) {
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&host_->algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0)) ||
        !BCRYPT_SUCCESS(BCryptCreateHash(host_->algorithm, &host_->hash, nullptr, 0, nullptr, 0, 0)))
        throw Error("MD5 is not available");
}

void Md5::update(const void* data, size_t size) {
    auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
    while (size > 0) {
        // CNG takes a 32-bit length, so larger input is split: 5 GiB goes in as 4 GiB - 1 byte,
        // then 1 GiB + 1 byte.
        ULONG piece = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
        if (!BCRYPT_SUCCESS(BCryptHashData(host_->hash, bytes, piece, 0))) throw Error("MD5 failed");
        bytes += piece;
        size -= piece;
    }
}

std::array<uint8_t, 16> Md5::finish() {
    std::array<uint8_t, 16> digest{};
    if (!BCRYPT_SUCCESS(BCryptFinishHash(host_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0)))
        throw Error("MD5 failed");
    return digest;
}

#else

struct Md5::Host {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Freeing a null context does nothing, which covers a failed allocation.
    ~Host() { EVP_MD_CTX_free(context); }
};

Md5::Md5() : host_(std::make_unique<Host>()) {
    if (!host_->context || EVP_DigestInit_ex(host_->context, EVP_md5(), nullptr) != 1)
        throw Error("MD5 is not available");
}

void Md5::update(const void* data, size_t size) {
    if (EVP_DigestUpdate(host_->context, data, size) != 1) throw Error("MD5 failed");
}

std::array<uint8_t, 16> Md5::finish() {
    std::array<uint8_t, 16> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(host_->context, digest.data(), &length) != 1 || length != digest.size())
        throw Error("MD5 failed");
    return digest;
}

#endif

Md5::~Md5() = default;

}  // namespace quorvex::platform
