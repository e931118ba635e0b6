// SHA-256 through libcrypto's EVP, which uses the CPU's SHA instructions.
#include "platform/sha256.h"

#include <new>

#include <openssl/evp.h>

namespace kestrel::platform {

struct Sha256Digest::State {
    // Null when the allocation fails; Reset reports that, and the destructor may still free it.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(ctx); }
};

// Without memory m_state stays null instead of throwing, and Reset returns false.
Sha256Digest::Sha256Digest() : m_state(new (std::nothrow) State) {}

Sha256Digest::~Sha256Digest() = default;

bool Sha256Digest::Reset()
{
    return m_state != nullptr && m_state->ctx != nullptr && EVP_DigestInit_ex(m_state->ctx, EVP_sha256(), nullptr) == 1;
}

// Needs a successful Reset first: m_state is used here without a check.
bool Sha256Digest::Update(const void* data, size_t size) { return EVP_DigestUpdate(m_state->ctx, data, size) == 1; }

bool Sha256Digest::Finish(uint8_t (&digest)[SIZE])
{
    unsigned int length = 0;
    return EVP_DigestFinal_ex(m_state->ctx, digest, &length) == 1 && length == SIZE;
}

}  // namespace kestrel::platform
