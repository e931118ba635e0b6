// SHA-256 through Windows' CNG (bcrypt.dll), which uses the CPU's SHA instructions where it has them.
#include "platform/sha256.h"

#include <new>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <bcrypt.h>

namespace kestrel::platform {

namespace {

bool Ok(NTSTATUS status) { return status >= 0; }

// One provider for the process: opening it costs far more than a hash object.
BCRYPT_ALG_HANDLE Provider()
{
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        return Ok(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ? h : nullptr;
    }();
    return provider;
}

}  // namespace

struct Sha256Digest::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    void Drop()
    {
        if (hash != nullptr) BCryptDestroyHash(hash);
        hash = nullptr;
    }
    ~State() { Drop(); }
};

Sha256Digest::Sha256Digest() : m_state(new (std::nothrow) State) {}

Sha256Digest::~Sha256Digest() = default;

bool Sha256Digest::Reset()
{
    if (m_state == nullptr) return false;
    m_state->Drop();
    BCRYPT_ALG_HANDLE provider = Provider();
    return provider != nullptr && Ok(BCryptCreateHash(provider, &m_state->hash, nullptr, 0, nullptr, 0, 0));
}

bool Sha256Digest::Update(const void* data, size_t size)
{
    if (m_state->hash == nullptr) return false;
    auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
    // A call takes at most a ULONG of bytes.
    while (size > 0) {
        const ULONG n = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
        if (!Ok(BCryptHashData(m_state->hash, bytes, n, 0))) return false;
        bytes += n;
        size -= n;
    }
    return true;
}

bool Sha256Digest::Finish(uint8_t (&digest)[SIZE])
{
    const bool ok = m_state->hash != nullptr && Ok(BCryptFinishHash(m_state->hash, digest, SIZE, 0));
    m_state->Drop();
    return ok;
}

}  // namespace kestrel::platform
