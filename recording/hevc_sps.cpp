#include "recording/hevc_sps.h"

#include <vector>

#include "common/annexb.h"

namespace kestrel {

namespace {

constexpr int HEVC_NAL_SPS = 33;
// Limits of H.265: sps_max_dec_pic_buffering is at most 16, so is either half of a reference
// picture set; at most 64 sets and 32 long-term pictures in a sequence parameter set.
constexpr uint32_t MAX_PICS_PER_DIRECTION = 16;
constexpr uint32_t MAX_SHORT_TERM_SETS = 64;
constexpr uint32_t MAX_LONG_TERM_PICS = 32;

// Reads past the end as zero bits, which is what libavformat's padded reader sees there too.
class BitReader {
public:
    explicit BitReader(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}

    uint32_t BitAt(size_t pos) const
    {
        const size_t byte = pos >> 3;
        return byte < m_bytes.size() ? (m_bytes[byte] >> (7 - (pos & 7))) & 1 : 0;
    }
    uint32_t Bit() { return BitAt(m_nPos++); }
    uint64_t Bits(int n)
    {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | Bit();
        return v;
    }
    void Skip(size_t n) { m_nPos += n; }
    // Exp-Golomb read the way libavformat's long reader does it, so both stay at the same bit even
    // on garbage: at most 31 leading zeros count, and 32 zero bits give 0xFFFFFFFF in 63 bits.
    uint32_t Ue()
    {
        int zeros = 0;
        while (zeros < 31 && BitAt(m_nPos + static_cast<size_t>(zeros)) == 0) ++zeros;
        Skip(static_cast<size_t>(zeros));
        return static_cast<uint32_t>(Bits(zeros + 1) - 1);
    }

private:
    const std::vector<uint8_t>& m_bytes;
    size_t m_nPos = 0;
};

void SkipProfileTierLevel(BitReader& br, uint32_t maxSubLayersMinus1)
{
    br.Skip(2 + 1 + 5 + 32 + 48 + 8);  // general profile, tier, compatibility, flags, level
    bool profilePresent[8] = {};
    bool levelPresent[8] = {};
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = br.Bit() != 0;
        levelPresent[i] = br.Bit() != 0;
    }
    if (maxSubLayersMinus1 > 0) br.Skip(2 * (8 - maxSubLayersMinus1));
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[i]) br.Skip(88);
        if (levelPresent[i]) br.Skip(8);
    }
}

void SkipScalingListData(BitReader& br)
{
    for (int size = 0; size < 4; ++size) {
        for (int matrix = 0; matrix < (size == 3 ? 2 : 6); ++matrix) {
            if (br.Bit() == 0) {
                br.Ue();
                continue;
            }
            const int coefficients = size == 0 ? 16 : 64;
            if (size > 1) br.Ue();
            for (int k = 0; k < coefficients; ++k) br.Ue();
        }
    }
}

// st_ref_pic_set() for every set the sequence parameter set declares.
bool ShortTermSetsAreSafe(BitReader& br)
{
    const uint32_t sets = br.Ue();
    if (sets > MAX_SHORT_TERM_SETS) return false;
    uint32_t deltaPocs[MAX_SHORT_TERM_SETS] = {};
    for (uint32_t idx = 0; idx < sets; ++idx) {
        if (idx > 0 && br.Bit() != 0) {  // predicted from the set before: bounded by its size
            br.Skip(1);
            br.Ue();
            uint32_t n = 0;
            for (uint32_t i = 0; i <= deltaPocs[idx - 1]; ++i) {
                const uint32_t used = br.Bit();
                if (used != 0 || br.Bit() != 0) ++n;
            }
            deltaPocs[idx] = n;
            continue;
        }
        const uint32_t negative = br.Ue();
        const uint32_t positive = br.Ue();
        if (negative > MAX_PICS_PER_DIRECTION || positive > MAX_PICS_PER_DIRECTION) return false;
        deltaPocs[idx] = negative + positive;
        for (uint32_t i = 0; i < negative + positive; ++i) {
            br.Ue();
            br.Skip(1);
        }
    }
    return true;
}

bool SpsIsSafe(const std::vector<uint8_t>& rbsp)
{
    BitReader br(rbsp);
    br.Skip(16);  // NAL unit header
    br.Skip(4);   // sps_video_parameter_set_id
    const uint32_t maxSubLayersMinus1 = static_cast<uint32_t>(br.Bits(3));
    br.Skip(1);
    SkipProfileTierLevel(br, maxSubLayersMinus1);
    br.Ue();  // sps_seq_parameter_set_id
    if (br.Ue() == 3) br.Skip(1);  // chroma_format_idc, separate_colour_plane_flag
    br.Ue();
    br.Ue();  // picture size
    if (br.Bit() != 0)
        for (int i = 0; i < 4; ++i) br.Ue();  // conformance window
    br.Ue();
    br.Ue();  // bit depths
    const uint32_t log2MaxPocLsbMinus4 = br.Ue();
    for (uint32_t i = br.Bit() != 0 ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i)
        for (int k = 0; k < 3; ++k) br.Ue();
    for (int i = 0; i < 6; ++i) br.Ue();  // block sizes, transform depths
    if (br.Bit() != 0 && br.Bit() != 0) SkipScalingListData(br);
    br.Skip(2);
    if (br.Bit() != 0) {  // pcm_enabled_flag
        br.Skip(8);
        br.Ue();
        br.Ue();
        br.Skip(1);
    }
    if (!ShortTermSetsAreSafe(br)) return false;
    if (br.Bit() != 0) {  // long_term_ref_pics_present_flag
        const uint32_t longTerm = br.Ue();
        if (longTerm > MAX_LONG_TERM_PICS) return false;
        const uint32_t lsbBits = log2MaxPocLsbMinus4 + 4 < 16 ? log2MaxPocLsbMinus4 + 4 : 16;
        br.Skip(static_cast<size_t>(longTerm) * (lsbBits + 1));
    }
    // What follows (VUI and its HRD parameters) is read with loops that libavformat bounds itself.
    return true;
}

// The NAL unit's payload without its emulation prevention bytes.
std::vector<uint8_t> Unescape(const uint8_t* p, size_t size)
{
    std::vector<uint8_t> rbsp;
    rbsp.reserve(size);
    int zeros = 0;
    for (size_t k = 0; k < size; ++k) {
        if (p[k] == 3 && zeros >= 2) {
            zeros = 0;
            continue;
        }
        zeros = p[k] == 0 ? zeros + 1 : 0;
        rbsp.push_back(p[k]);
    }
    return rbsp;
}

}  // namespace

bool HevcParameterSetsAreSafe(const uint8_t* payload, size_t size)
{
    // NAL units as libavformat splits them for the track header.
    std::vector<NalUnit> units;
    FindNalUnits(payload, size, units);
    for (const NalUnit& u : units)
        if (u.size > 0 && ((payload[u.start] >> 1) & 0x3F) == HEVC_NAL_SPS && !SpsIsSafe(Unescape(payload + u.start, u.size)))
            return false;
    return true;
}

}  // namespace kestrel
