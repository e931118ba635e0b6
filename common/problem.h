// common/: what the whole core shares, below recording/, mp4out/ and convert/.
//
// What went wrong in a step that can fail, in one shape for the whole core.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace kestrel {

// Nothing, or the kind of failure with the errno behind it and the text a user reads. A step that
// can fail returns one, and its caller passes on the first that is set.
struct Problem {
    enum class Kind {
        None,
        Refused,    // the input is not a recording that can be converted
        ReadError,  // reading it failed: offset is the first byte that could not be read
        Failed,     // the machine ran short (memory, file descriptors, threads) or writing failed
    };
    Kind kind = Kind::None;
    int error = 0;
    uint64_t offset = 0;
    std::string text;

    explicit operator bool() const { return kind != Kind::None; }

    static Problem Refusal(std::string why) { return {Kind::Refused, 0, 0, std::move(why)}; }
    static Problem Failure(int error, std::string why) { return {Kind::Failed, error, 0, std::move(why)}; }
    static Problem Read(int error, uint64_t offset)
    {
        return {Kind::ReadError, error, offset, "read error at byte " + std::to_string(offset) + ": " + std::strerror(error)};
    }
};

}  // namespace kestrel
