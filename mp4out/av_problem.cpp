#include "mp4out/av_problem.h"

extern "C" {
#include <libavutil/error.h>
}

namespace kestrel {

namespace {

// AVERROR(e) is -e for an errno; libav's own codes are tags far below any errno.
constexpr int kLargestErrno = 4095;

}  // namespace

Problem LibavReason(int averror)
{
    if (averror == AVERROR_INVALIDDATA) return Problem::Failure(Message::InvalidData);
    if (averror < 0 && averror >= -kLargestErrno) return Problem::Failure(Message::Errno, -averror);
    Problem p = Problem::Failure(Message::Libav);
    p.libavError = averror;
    return p;
}

Problem LibavProblem(Problem::Kind kind, Message message, int averror)
{
    if (averror == AVERROR(ENOMEM)) return Problem::OutOfMemory();
    Problem p = LibavReason(averror).Because(message);
    p.kind = kind;
    return p;
}

std::string AvErrorText(int averror)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(averror, buf, sizeof buf);
    return buf;
}

}  // namespace kestrel
