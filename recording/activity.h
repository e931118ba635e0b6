// Activity from the record headers alone: the bytes of the P frames of each second, and the busy
// stretches where they stand well above the recording's own quiet level. A still scene gives small
// P frames and movement large ones, whatever the camera's bit rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrel {

struct ActivityBucket {
    uint64_t bytes = 0;    // payload bytes of its P frames
    uint32_t pFrames = 0;  // how many
    int64_t firstKey = -1;  // video index (from 0) of its first and last key frame; -1: none
    int64_t lastKey = -1;
};

// A recording's P-frame bytes by bucket of bucketSeconds recorded seconds (1 unless it is very
// long: the buckets are capped, and double in length when the cap is met).
struct Activity {
    int frameRate = 25;
    int bucketSeconds = 1;
    int64_t videoFrames = 0;
    std::vector<ActivityBucket> buckets;

    double Duration() const { return static_cast<double>(videoFrames) / frameRate; }
};

// At most this many buckets: 36 hours of seconds, a few MB whatever a header declares.
inline constexpr size_t kMaxActivityBuckets = size_t{1} << 17;

class ActivityCounter {
public:
    explicit ActivityCounter(int frameRate);
    // One video record, in the order of the recording: its header's type and length.
    void AddVideo(int type, uint32_t length);
    const Activity& Result() const { return m_activity; }

private:
    ActivityBucket& BucketFor(int64_t videoIndex);
    Activity m_activity;
};

struct BusyStretch {
    double start = 0;  // recorded seconds, end exclusive
    double end = 0;
};

// The rules of a busy stretch, in seconds (README, "Finding the moment").
struct BusyRules {
    double windowSeconds = 150;  // the quiet level: a running median over this much on each side
    double ratio = 1.5;          // a busy second's P bytes exceed the quiet level times this...
    double spreads = 3;          // ...and the quiet level plus this many robust standard deviations
    double gapSeconds = 2;       // stretches closer than this are one
    double minSeconds = 2;       // shorter ones are passed over
};

// The busy stretches, in time order.
std::vector<BusyStretch> FindBusy(const Activity& activity, const BusyRules& rules = {});

// Each bucket's P bytes scaled to a second of P frames (a key frame's second has one P frame
// fewer); negative where a bucket has no P frame.
std::vector<double> NormalisedActivity(const Activity& activity);

// A clip around a stretch: from the key frame at or before margin seconds ahead of it, to margin
// seconds after it (whole seconds, within the recording).
struct CutSpan {
    double from = 0;
    double to = 0;
};
std::vector<CutSpan> CutsAround(const Activity& activity, const std::vector<BusyStretch>& stretches, double margin = 5);

}  // namespace kestrel
