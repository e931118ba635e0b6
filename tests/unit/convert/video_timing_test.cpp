/*
 * Pins the microsecond times and durations that VideoPts and VideoDuration give for a frame number
 * and rate.
 */
#include <gtest/gtest.h>

#include "convert/video_timing.h"

namespace kestrel {
namespace {

TEST(VideoTiming, SinglePrecisionValues)
{
    // Fractions are dropped: frame 2 at 30 is 66666.67 and gives 66666. For 1075, 1075000064 / 25
    // is 43000002.56, and floats there lie 4 apart, hence 43000004.
    struct Case {
        int64_t videonum;
        int framerate;
        int64_t pts;
    } cases[] = {
        {0, 25, 0},          {1, 25, 40000},      {2, 25, 80000},       {1074, 25, 42960000},
        {1075, 25, 43000004},  // 1075 x 1000000 is 1075000064 in single precision
        {1, 30, 33333},      {2, 30, 66666},      {3, 30, 100000},      {4, 30, 133333},
        {5, 30, 166666},     {1, 1, 1000000},     {1, 32767, 30},
    };
    for (const Case& c : cases) EXPECT_EQ(VideoPts(c.videonum, c.framerate), c.pts) << c.videonum << " @ " << c.framerate;
    EXPECT_EQ(VideoDuration(25), 40000);
    EXPECT_EQ(VideoDuration(30), 33333);
    EXPECT_EQ(VideoDuration(32767), 30);
}

}  // namespace
}  // namespace kestrel
