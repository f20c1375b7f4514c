// MD5 digests (RFC 1321) from the host's maintained implementation: the
// system's CNG (BCrypt) on Windows, OpenSSL's EVP elsewhere. The program
// uses them to recognise a player's disc image, never to protect anything.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace quorvex::platform {

// One digest computed over bytes fed in any number of pieces. Failures of
// the host's implementation are `quorvex::Error`s. One thread at a time.
class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    void update(const void* data, size_t size);
    // The digest of everything fed so far; the object is spent afterwards.
    std::array<uint8_t, 16> finish();

private:
    struct Host;
    std::unique_ptr<Host> host_;
};

}  // namespace quorvex::platform
