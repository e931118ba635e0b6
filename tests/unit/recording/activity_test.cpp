// The busy stretches found in P-frame sizes made to a known pattern: a quiet level, with or
// without noise and the swing an encoder's rate control gives each group of pictures, and bursts.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>

#include "recording/activity.h"
#include "recording/avhead.h"

namespace kestrel {
namespace {

struct Burst {
    double start, end;  // seconds
    double factor;      // P frames this many times their quiet size
};

// seconds of video at rate, a key frame every gop frames, P frames of quiet bytes (times the
// noise and the swing after each key frame) and bursts on top.
Activity Make(int seconds, int rate, int gop, double quiet, const std::vector<Burst>& bursts, double noise = 0,
              double swing = 0)
{
    ActivityCounter counter(rate);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(1 - noise, 1 + noise);
    for (int64_t i = 0; i < static_cast<int64_t>(seconds) * rate; ++i) {
        if (i % gop == 0) {
            counter.AddVideo(FRAME_H264_I, 50000);
            continue;
        }
        const double t = static_cast<double>(i) / rate;
        // The frames just after a key frame refine its picture: larger, as rate control spends them.
        double bytes = quiet * jitter(random) * (i % gop < gop / 4 ? 1 + swing : 1);
        for (const Burst& b : bursts)
            if (t >= b.start && t < b.end) bytes *= b.factor;
        counter.AddVideo(FRAME_H264_P, static_cast<uint32_t>(bytes));
    }
    return counter.Result();
}

TEST(Activity, FindsTheBurstsWithinASecondAndNothingElse)
{
    const struct {
        const char* name;
        int seconds, rate, gop;
        double quiet, noise, swing;
        std::vector<Burst> bursts;
        std::vector<BusyStretch> expected;
    } cases[] = {
        {"still", 600, 25, 50, 400, 0, 0, {}, {}},
        {"still and noisy", 600, 25, 50, 4000, 0.3, 0, {}, {}},
        {"one burst", 600, 25, 25, 400, 0, 0, {{100, 130, 5}}, {{100, 130}}},
        {"two bursts, noisy", 600, 25, 25, 4000, 0.2, 0, {{100, 130, 3}, {400, 405, 3}}, {{100, 130}, {400, 405}}},
        {"a swing every two seconds", 600, 10, 20, 300, 0.05, 4, {{200, 220, 4}}, {{200, 220}}},
        {"a short gap is bridged", 300, 25, 25, 400, 0, 0, {{50, 60, 4}, {61, 70, 4}}, {{50, 70}}},
        {"a longer gap is not", 300, 25, 25, 400, 0, 0, {{50, 60, 4}, {65, 70, 4}}, {{50, 60}, {65, 70}}},
        {"a one-second spike is passed over", 300, 25, 25, 400, 0, 0, {{50, 51, 10}}, {}},
        {"the quiet level rises and falls", 1800, 25, 25, 400, 0, 0,
         {{600, 1200, 3}, {300, 310, 4}, {900, 910, 4}, {1500, 1510, 4}}, {{300, 310}, {900, 910}, {1500, 1510}}},
    };
    for (const auto& c : cases) {
        const Activity a = Make(c.seconds, c.rate, c.gop, c.quiet, c.bursts, c.noise, c.swing);
        const std::vector<BusyStretch> found = FindBusy(a);
        ASSERT_EQ(found.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_NEAR(found[i].start, c.expected[i].start, 1.0) << c.name << " " << i;
            EXPECT_NEAR(found[i].end, c.expected[i].end, 1.0) << c.name << " " << i;
        }
    }
}

TEST(Activity, KeyFramesAreLeftOutOfTheBytes)
{
    const Activity a = Make(10, 25, 25, 400, {});
    ASSERT_EQ(a.buckets.size(), 10u);
    for (const ActivityBucket& b : a.buckets) {
        EXPECT_EQ(b.pFrames, 24u);
        EXPECT_EQ(b.bytes, 24u * 400u);
    }
    EXPECT_DOUBLE_EQ(a.Duration(), 10);
}

TEST(Activity, AVeryLongRecordingKeepsItsBucketsBounded)
{
    // 40 hours at 1 fps: past the cap, buckets of two seconds.
    ActivityCounter counter(1);
    const int64_t frames = 40 * 3600;
    for (int64_t i = 0; i < frames; ++i) counter.AddVideo(i % 10 == 0 ? FRAME_H264_I : FRAME_H264_P, 100);
    const Activity& a = counter.Result();
    EXPECT_LE(a.buckets.size(), kMaxActivityBuckets);
    EXPECT_EQ(a.bucketSeconds, 2);
    uint64_t total = 0;
    for (const ActivityBucket& b : a.buckets) total += b.bytes;
    EXPECT_EQ(total, static_cast<uint64_t>(frames - frames / 10) * 100);
    EXPECT_TRUE(FindBusy(a).empty());
}

TEST(Activity, CutsStartAtTheKeyFrameBeforeTheMargin)
{
    const struct {
        int gop;  // frames, at 10 fps
        BusyStretch stretch;
        double from, to;
    } cases[] = {
        {10, {20, 30}, 15, 35},
        {40, {20, 30}, 12, 35},
        {40, {2, 10}, 0, 15},
        {10, {90, 100}, 85, 100},  // the end stays within the recording
    };
    for (const auto& c : cases) {
        const Activity a = Make(100, 10, c.gop, 300, {});
        const std::vector<CutSpan> cuts = CutsAround(a, {c.stretch});
        ASSERT_EQ(cuts.size(), 1u);
        EXPECT_DOUBLE_EQ(cuts[0].from, c.from) << c.gop << " " << c.stretch.start;
        EXPECT_DOUBLE_EQ(cuts[0].to, c.to) << c.gop << " " << c.stretch.start;
    }
}

}  // namespace
}  // namespace kestrel
