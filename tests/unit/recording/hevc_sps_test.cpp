/*
 * Checks that HevcParameterSetsAreSafe refuses H.265 sequence parameter sets whose reference
 * picture counts go beyond fixed limits. SpsWriter collects syntax elements as single bits and
 * turns them into a NAL unit, and Sps uses it to build a small, otherwise ordinary parameter set
 * around the counts under test. The table walks both sides of each limit, and the last two tests
 * run the same check on stored encoder output and on damaged recordings.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "recording/hevc_sps.h"
#include "tests/support/process.h"

namespace kestrel {
namespace {

// Writes an H.265 sequence parameter set NAL unit with its start code and emulation prevention.
class SpsWriter {
public:
    // Appends the low n bits of v, highest first. With n = 0 it appends nothing, which Ue relies
    // on for the value 0.
    SpsWriter& Bits(uint64_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i) m_bits.push_back(((v >> i) & 1) != 0);
        return *this;
    }
    SpsWriter& Ue(uint32_t v)
    {
        // Exp-Golomb code: v + 1 in binary behind as many zeros as it has bits after its first.
        // For v = 4 that is 5 = 101, so len is 2 and the bits are 00101. The sum is taken in 64
        // bits because 0xFFFFFFFF + 1 would wrap to 0, which has no such code.
        const uint64_t code = uint64_t{v} + 1;
        int len = 0;
        while ((code >> len) > 1) ++len;
        return Bits(0, len).Bits(code, len + 1);
    }
    std::vector<uint8_t> Nal(bool stopBit = true) const
    {
        std::vector<bool> bits = m_bits;
        if (stopBit) bits.push_back(true);
        while (bits.size() % 8 != 0) bits.push_back(false);
        // Start code and two-byte NAL header: (0x42 >> 1) & 0x3F = 33, the type of a sequence
        // parameter set. The header ends in 0x01, so the count of zeros below rightly starts at 0.
        std::vector<uint8_t> out = {0, 0, 0, 1, 0x42, 0x01};
        int zeros = 0;
        for (size_t i = 0; i < bits.size(); i += 8) {
            uint8_t b = 0;
            for (size_t k = 0; k < 8; ++k) b = static_cast<uint8_t>((b << 1) | (bits[i + k] ? 1 : 0));
            // A byte of 3 or less behind two zero bytes could look like a start code, so a 3 goes
            // in between: 00 00 01 becomes 00 00 03 01. The count restarts there, and the byte
            // itself is then counted.
            if (zeros >= 2 && b <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            zeros = b == 0 ? zeros + 1 : 0;
            out.push_back(b);
        }
        return out;
    }

private:
    std::vector<bool> m_bits;
};

struct RefSet {
    uint32_t negative;
    uint32_t positive;
};

// A Main-profile 320x240 sequence parameter set up to its reference picture sets; longTerm < 0 means
// none; cutAfterSets leaves out everything behind the count of sets.
std::vector<uint8_t> Sps(const std::vector<RefSet>& sets, int64_t longTerm = -1, uint32_t setCount = UINT32_MAX,
                         bool cutAfterSets = false)
{
    SpsWriter w;
    w.Bits(0, 4).Bits(0, 3).Bits(1, 1);                             // vps id, one sub-layer, nesting
    w.Bits(0x01, 8).Bits(0x60000000, 32).Bits(0x900000000000, 48);  // profile Main, flags
    w.Bits(60, 8);                                                  // level 2
    w.Ue(0).Ue(1).Ue(320).Ue(240).Bits(0, 1).Ue(0).Ue(0).Ue(4);     // id, 4:2:0, size, depths, poc lsb
    w.Bits(1, 1).Ue(4).Ue(0).Ue(0);                                 // ordering info
    // The smallest coding block is 8 and the largest 16, so the 320x240 picture is a whole number
    // of smallest blocks, 40 by 30, as the standard demands.
    w.Ue(0).Ue(1).Ue(0).Ue(2).Ue(2).Ue(2);                          // block sizes, depths
    w.Bits(0, 1).Bits(1, 1).Bits(1, 1).Bits(0, 1);                  // no scaling lists, amp, sao, no pcm
    // An explicit setCount can announce more sets than are written, as the case of 65 sets does
    // with none behind it.
    w.Ue(setCount == UINT32_MAX ? static_cast<uint32_t>(sets.size()) : setCount);
    if (cutAfterSets) return w.Nal(false);
    for (size_t i = 0; i < sets.size(); ++i) {
        // The prediction flag exists only from the second set on; writing it for the first would
        // shift every later element by one bit.
        if (i > 0) w.Bits(0, 1);  // not predicted
        w.Ue(sets[i].negative).Ue(sets[i].positive);
        // A corrupt count is not followed by that many entries; a few stand for the rest.
        const uint64_t entries = uint64_t{sets[i].negative} + sets[i].positive;
        // Two sets of 16 pictures make 32 entries, so the cap of 40 never shortens a set within
        // the limits, while 0xFFFFFFFF stays quick to build.
        for (uint64_t k = 0; k < entries && k < 40; ++k) w.Ue(0).Bits(1, 1);
    }
    w.Bits(longTerm >= 0 ? 1 : 0, 1);
    if (longTerm >= 0) {
        w.Ue(static_cast<uint32_t>(longTerm));
        // Each long-term entry holds a picture order count of 8 bits, the width that the Ue(4)
        // after the bit depths declares as 4 + 4.
        for (int64_t k = 0; k < longTerm; ++k) w.Bits(0, 8).Bits(1, 1);
    }
    w.Bits(1, 1).Bits(1, 1).Bits(0, 1);  // temporal mvp, strong smoothing, no VUI
    return w.Nal();
}

TEST(HevcParameterSets, CountsBeyondTheStandardAreUnsafe)
{
    // The NAL type is (0x26 >> 1) & 0x3F = 19, a key frame slice, so there is no parameter set
    // here to judge.
    const std::vector<uint8_t> idr = {0, 0, 0, 1, 0x26, 0x01, 0xAF, 0x12};
    struct Case {
        const char* name;
        std::vector<uint8_t> payload;
        bool safe;
    } cases[] = {
        {"no parameter sets", idr, true},
        {"empty payload", {}, true},
        {"one ordinary set", Sps({{1, 0}}), true},
        {"16 pictures each way", Sps({{16, 16}}), true},
        {"17 pictures before", Sps({{17, 0}}), false},
        {"17 pictures after", Sps({{0, 17}}), false},
        {"0xFFFFFFFF pictures after", Sps({{4, 2}, {0, 0xFFFFFFFFu}}), false},
        {"64 sets", Sps(std::vector<RefSet>(64, RefSet{1, 0})), true},
        {"65 sets", Sps({}, -1, 65), false},
        {"32 long-term pictures", Sps({{1, 0}}, 32), true},
        {"33 long-term pictures", Sps({{1, 0}}, 33), false},
        {"ends before its first set: zeros follow", Sps({}, -1, 1, true), false},
        {"3-byte start code", [] {
             std::vector<uint8_t> p = Sps({{0, 40}});
             p.erase(p.begin());
             return p;
         }(), false},
        {"bad set behind a frame", [&] {
             // The check must go on past the frame's NAL unit to find the bad set behind it.
             std::vector<uint8_t> p = idr;
             const std::vector<uint8_t> sps = Sps({{20, 0}});
             p.insert(p.end(), sps.begin(), sps.end());
             return p;
         }(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HevcParameterSetsAreSafe(c.payload.data(), c.payload.size()), c.safe) << c.name;
}

TEST(HevcParameterSets, EncoderOutputIsSafe)
{
    for (const char* name : {"testsrc-h265-320x240.265", "testsrc-h265-320x240-slices-aud.265"}) {
        const std::string stream = test::ReadFile(test::DataFile(name));
        // An empty payload counts as safe, so without this an empty file would pass unnoticed.
        ASSERT_FALSE(stream.empty()) << name;
        EXPECT_TRUE(HevcParameterSetsAreSafe(reinterpret_cast<const uint8_t*>(stream.data()), stream.size())) << name;
    }
}

TEST(HevcParameterSets, FuzzedRecordingsAreUnsafe)
{
    for (const char* name : {"fuzz/hevc-sps-rps-count.h264", "fuzz/hevc-sps-scaling-list-garbage.h264"}) {
        const std::string rec = test::ReadFile(test::DataFile(name));
        // The size must exceed 32, or the unsigned subtraction below would wrap or leave nothing
        // to check.
        ASSERT_GT(rec.size(), 32u) << name;
        EXPECT_FALSE(HevcParameterSetsAreSafe(reinterpret_cast<const uint8_t*>(rec.data()) + 32, rec.size() - 32))
            << name;
    }
}

}  // namespace
}  // namespace kestrel
