// kestrel-bench-first-frame: what the check that a recording's first key frame decodes costs a
// conversion. Prints the median time of the check over a few runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "cli/problem_text.h"
#include "convert/first_frame.h"
#include "recording/record_source.h"

using namespace kestrel;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kestrel-bench-first-frame RECORDING\n");
        return 2;
    }
    // Read-ahead is left at its default here, as only the first payload is needed.
    RecordSource source({argv[1]}, RecordSourceOptions{});
    RecordingInfo info;
    // Open gives back a problem, so a true result means failure.
    if (source.Open(info)) {
        std::fprintf(stderr, "%s: not a recording that could be converted\n", argv[1]);
        return 1;
    }
    const VideoConfig video = VideoConfigOf(info);
    std::vector<double> ms;
    // Nothing moves the source on between runs, so each one checks the same payload. The odd count
    // gives a true middle value.
    for (int i = 0; i < 11; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const Problem problem = CheckFirstKeyFrame(video, source.Payload(), info.firstLength);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // Tested after the clock is read, so the test adds nothing to the time; one failure ends
        // the program without a figure.
        if (problem) {
            std::fprintf(stderr, "%s\n", kestrel::cli::ProblemText(problem).c_str());
            return 1;
        }
    }
    std::sort(ms.begin(), ms.end());
    // With 11 sorted times, index 5 has five on either side.
    std::printf("first key frame check: %.1f ms (median of %zu; %u bytes)\n", ms[ms.size() / 2], ms.size(), info.firstLength);
    return 0;
}
