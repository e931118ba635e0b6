#include "recording/activity.h"

#include <algorithm>
#include <cmath>

#include "recording/avhead.h"

namespace kestrel {

ActivityCounter::ActivityCounter(int frameRate) { m_activity.frameRate = frameRate > 0 ? frameRate : DEFAULT_FRAME_RATE; }

ActivityBucket& ActivityCounter::BucketFor(int64_t videoIndex)
{
    Activity& a = m_activity;
    const int64_t second = videoIndex / a.frameRate;
    while (static_cast<uint64_t>(second / a.bucketSeconds) >= kMaxActivityBuckets) {
        // Pairs become one bucket twice as long: the memory stays bounded however long it runs.
        std::vector<ActivityBucket>& b = a.buckets;
        for (size_t i = 0; i < b.size() / 2 + b.size() % 2; ++i) {
            ActivityBucket merged = b[2 * i];
            if (2 * i + 1 < b.size()) {
                const ActivityBucket& next = b[2 * i + 1];
                merged.bytes += next.bytes;
                merged.pFrames += next.pFrames;
                if (merged.firstKey < 0) merged.firstKey = next.firstKey;
                if (next.lastKey >= 0) merged.lastKey = next.lastKey;
            }
            b[i] = merged;
        }
        b.resize(b.size() / 2 + b.size() % 2);
        a.bucketSeconds *= 2;
    }
    const size_t at = static_cast<size_t>(second / a.bucketSeconds);
    if (at >= a.buckets.size()) a.buckets.resize(at + 1);
    return a.buckets[at];
}

void ActivityCounter::AddVideo(int type, uint32_t length)
{
    const int64_t index = m_activity.videoFrames++;
    ActivityBucket& b = BucketFor(index);
    if (IsKeyFrameType(type)) {
        if (b.firstKey < 0) b.firstKey = index;
        b.lastKey = index;
        return;
    }
    b.bytes += length;
    // A bucket holds at most 2^31 seconds of frames at 32767 fps: never near 2^32.
    ++b.pFrames;
}

std::vector<double> NormalisedActivity(const Activity& activity)
{
    std::vector<double> u(activity.buckets.size(), -1);
    for (size_t i = 0; i < u.size(); ++i) {
        const ActivityBucket& b = activity.buckets[i];
        if (b.pFrames > 0) u[i] = static_cast<double>(b.bytes) / b.pFrames * activity.frameRate;
    }
    return u;
}

namespace {

double Median(std::vector<double>& values)
{
    if (values.empty()) return -1;
    const size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
    return values[mid];
}

// The key-frame interval in buckets (1 to 10 seconds' worth): an encoder's rate control spends
// bits by position in the group of pictures, so the level is compared over whole groups.
size_t GroupBuckets(const Activity& a)
{
    std::vector<double> gaps;
    int64_t last = -1;
    for (const ActivityBucket& b : a.buckets) {
        for (const int64_t key : {b.firstKey, b.lastKey}) {
            if (key < 0 || key == last) continue;
            if (last >= 0) gaps.push_back(static_cast<double>(key - last));
            last = key;
        }
    }
    const double frames = Median(gaps);
    if (frames <= 0) return 1;
    const double buckets = frames / a.frameRate / a.bucketSeconds;
    const double most = std::max(1.0, 10.0 / a.bucketSeconds);
    return static_cast<size_t>(std::clamp(std::round(buckets), 1.0, most));
}

// u smoothed over group buckets, centred; -1 where no bucket of the group has a value.
std::vector<double> Smoothed(const std::vector<double>& u, size_t group)
{
    const size_t n = u.size();
    std::vector<double> w(n, -1);
    for (size_t i = 0; i < n; ++i) {
        const size_t lo = i >= (group - 1) / 2 ? i - (group - 1) / 2 : 0;
        double sum = 0;
        size_t count = 0;
        for (size_t j = lo; j < std::min(n, lo + group); ++j)
            if (u[j] >= 0) sum += u[j], ++count;
        if (count > 0) w[i] = sum / static_cast<double>(count);
    }
    return w;
}

// The quiet level: a running median over half buckets either side, taken once a block of buckets
// for its cost.
std::vector<double> QuietLevel(const std::vector<double>& w, size_t block, size_t half)
{
    const size_t n = w.size();
    std::vector<double> base(n, -1);
    std::vector<double> window;
    for (size_t start = 0; start < n; start += block) {
        const size_t centre = std::min(n - 1, start + block / 2);
        window.clear();
        for (size_t j = centre >= half ? centre - half : 0; j <= std::min(n - 1, centre + half); ++j)
            if (w[j] >= 0) window.push_back(w[j]);
        const double level = Median(window);
        for (size_t j = start; j < std::min(n, start + block); ++j) base[j] = level;
    }
    return base;
}

// The runs of busy buckets, [from, to), those gap buckets apart or closer merged.
template <typename Busy>
std::vector<std::pair<size_t, size_t>> BusyRuns(size_t n, size_t gap, const Busy& busy)
{
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t i = 0; i < n;) {
        if (!busy(i)) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < n && busy(end)) ++end;
        if (!runs.empty() && i - runs.back().second <= gap) runs.back().second = end;
        else runs.emplace_back(i, end);
        i = end;
    }
    return runs;
}

}  // namespace

std::vector<BusyStretch> FindBusy(const Activity& activity, const BusyRules& rules)
{
    std::vector<BusyStretch> found;
    const std::vector<double> u = NormalisedActivity(activity);
    const size_t n = u.size();
    if (n == 0) return found;
    const double seconds = activity.bucketSeconds;
    // Smoothed over one group of pictures; the quiet level about every ten seconds.
    const std::vector<double> w = Smoothed(u, GroupBuckets(activity));
    const size_t block = std::max<size_t>(1, static_cast<size_t>(std::lround(10 / seconds)));
    const size_t half = std::max<size_t>(1, static_cast<size_t>(std::lround(rules.windowSeconds / seconds)));
    const std::vector<double> base = QuietLevel(w, block, half);
    // The robust spread of the quiet seconds around it: 1.4826 times the median absolute deviation.
    std::vector<double> deviations;
    for (size_t i = 0; i < n; ++i)
        if (w[i] >= 0 && base[i] >= 0) deviations.push_back(std::fabs(w[i] - base[i]));
    const double spread = deviations.empty() ? 0 : 1.4826 * Median(deviations);
    const auto busy = [&](size_t i) {
        return w[i] >= 0 && base[i] >= 0 && w[i] > base[i] + std::max((rules.ratio - 1) * base[i], rules.spreads * spread);
    };
    const size_t gap = static_cast<size_t>(rules.gapSeconds / seconds);
    const size_t shortest = std::max<size_t>(1, static_cast<size_t>(std::ceil(rules.minSeconds / seconds)));
    const double duration = activity.Duration();
    for (const auto& [from, to] : BusyRuns(n, gap, busy)) {
        if (to - from < shortest) continue;
        found.push_back({static_cast<double>(from) * seconds, std::min(duration, static_cast<double>(to) * seconds)});
    }
    return found;
}

std::vector<CutSpan> CutsAround(const Activity& activity, const std::vector<BusyStretch>& stretches, double margin)
{
    std::vector<CutSpan> cuts;
    const std::vector<ActivityBucket>& b = activity.buckets;
    if (b.empty()) return cuts;
    const double rate = activity.frameRate;
    const double duration = activity.Duration();
    // The last key frame of each bucket or of one before it.
    std::vector<int64_t> lastUpTo(b.size(), -1);
    for (size_t i = 0; i < b.size(); ++i) lastUpTo[i] = b[i].lastKey >= 0 ? b[i].lastKey : i > 0 ? lastUpTo[i - 1] : -1;
    for (const BusyStretch& s : stretches) {
        CutSpan cut;
        const double target = std::max(0.0, s.start - margin);
        const auto frame = static_cast<int64_t>(std::floor(target * rate));
        const size_t at = std::min(b.size() - 1, static_cast<size_t>(target / activity.bucketSeconds));
        int64_t key = b[at].lastKey >= 0 && b[at].lastKey <= frame ? b[at].lastKey : -1;
        if (key < 0 && b[at].firstKey >= 0 && b[at].firstKey <= frame) key = b[at].firstKey;
        if (key < 0 && at > 0) key = lastUpTo[at - 1];
        cut.from = key >= 0 ? static_cast<double>(key) / rate : 0;
        cut.to = std::min(std::ceil(s.end + margin), std::ceil(duration));
        cuts.push_back(cut);
    }
    return cuts;
}

}  // namespace kestrel
