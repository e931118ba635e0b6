// Annex-B frames put together byte by byte, for the tests of NAL unit handling.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace kestrel::test {

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline const Bytes k4 = {0, 0, 0, 1};
inline const Bytes k3 = {0, 0, 1};

}  // namespace kestrel::test
