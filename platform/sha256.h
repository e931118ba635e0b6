// The SHA-256 primitive from the system's own library: OpenSSL's libcrypto on Linux, CNG on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kestrel::platform {

class Sha256Digest {
public:
    static constexpr size_t SIZE = 32;

    Sha256Digest();
    ~Sha256Digest();
    Sha256Digest(const Sha256Digest&) = delete;
    Sha256Digest& operator=(const Sha256Digest&) = delete;

    // Starts afresh; false when the library could not set up the digest.
    bool Reset();
    // False when the library failed; the digest is then unusable until Reset.
    bool Update(const void* data, size_t size);
    // The digest of what was fed since Reset; false when it failed. Reset before reuse.
    bool Finish(uint8_t (&digest)[SIZE]);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace kestrel::platform
