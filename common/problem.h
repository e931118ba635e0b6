// common/: what the whole core shares, below recording/, mp4out/ and convert/.
//
// What went wrong in a step that can fail, in one shape for the whole core: a message id and its
// values. The core makes no sentence of it; each front end words it in its user's language.
#pragma once

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

namespace kestrel {

// Which message a front end gives. The values each one uses are noted beside it.
enum class Message : uint8_t {
    None,
    // The recording.
    NoRecordingGiven,
    EmptyFile,
    BadFirstHeader,
    FirstRecordEmpty,
    ParameterSetsCorrupt,
    NoKeyFrameFirst,
    Folder,                   // a folder where a recording was named
    NotRegularFile,           // a pipe, device or socket
    CannotOpen,               // error
    ReadError,                // offset, error
    NotReadWhole,             // cause: the read error
    KeyFrameUndecodable,      // cause
    ClipKeyFrameUndecodable,  // cause
    NoDecoder,
    NoPicture,
    // A clip.
    ClipStartsAfterEnd,   // seconds[0] where it starts, seconds[1] the recording's length
    ClipEndsBeforeStart,  // seconds[0] where it ends, seconds[1] where it starts
    ClipHoldsNoFrame,
    // A join: path is the recording joined, name the first one's.
    CannotJoin,           // path, cause
    JoinedIsHevc,         // name: an H.265 recording where the first is H.264
    JoinedIsH264,         // name
    JoinedSizeDiffers,    // name, numbers: its width and height, then the first's
    JoinedRateDiffers,    // name, numbers: its frame rate, then the first's
    JoinedIsOutput,       // the output path names the recording joined
    // The output.
    OutputPathTooShort,
    OutputNamesRecording,
    OutputHoldsRecording,
    CannotCreate,         // path, cause
    NameTooLong,          // numbers[0]: the most bytes a name may have
    PathTooLong,          // numbers[0]: the most bytes a path may have
    FolderAtOutputName,
    PathTooLongForTemporary,
    AnotherConversionWriting,
    TemporaryReplaced,
    WriteFailed,          // cause
    NoFrameWritten,
    NotRegularFileAt,     // path: something other than a file stands where a file is written
    // The machine and the libraries.
    OutOfMemory,
    CannotStartThread,    // error
    SystemError,          // error: a call to the system failed where nothing else was expected to
    AacOpenFailed,
    AacFailed,
    Errno,                // error alone: the system's own words for it
    Libav,                // libavError: a libav call failed with a code of its own
    InvalidData,          // libav found the data it was given invalid
    // The manifest of a run: path is the manifest's.
    ManifestCannotOpen,   // path, error
    ManifestUnusable,     // path, cause
    ManifestNotAFile,
    ManifestIsRecording,  // name: the recording it is
    ManifestIsMp4,        // name: the MP4 it is
    ManifestMayBecomeOne, // path: a name a recording or an MP4 could come to have
    UnhashedRecording,    // name: a recording read in part, so without a SHA-256
    UnhashedMp4,
    ManifestWriteFailed,  // path, error
    // Pictures.
    PictureNotScalable,
    PngEncoderFailed,
    SheetSizeOutOfBounds,
    SheetTooLarge,        // numbers[0]: the most pixels a side may have
    Count,                // not a message: how many there are
};

// Nothing, or the kind of failure, its message and the values the message names.
struct Problem {
    enum class Kind {
        None,
        Refused,    // the input is not a recording that can be converted
        ReadError,  // reading it failed: offset is the first byte that could not be read
        Failed,     // the machine ran short (memory, file descriptors, threads) or writing failed
    };
    Kind kind = Kind::None;
    Message message = Message::None;
    int error = 0;        // the errno behind it, 0 for none
    int libavError = 0;   // a libav error code that is no errno, 0 for none
    uint64_t offset = 0;
    std::string path;     // the file it concerns, where the message names one
    std::string name;     // a second file's name, where the message names one
    std::array<double, 2> seconds{};
    std::array<int64_t, 4> numbers{};
    std::shared_ptr<const Problem> cause;  // what lies behind it, where the message gives a reason

    explicit operator bool() const { return kind != Kind::None; }

    static Problem Refusal(Message message) { return Of(Kind::Refused, message); }
    static Problem Failure(Message message, int error = 0)
    {
        Problem p = Of(Kind::Failed, message);
        p.error = error;
        return p;
    }
    static Problem Read(int error, uint64_t offset)
    {
        Problem p = Of(Kind::ReadError, Message::ReadError);
        p.error = error;
        p.offset = offset;
        return p;
    }
    static Problem OutOfMemory() { return Failure(Message::OutOfMemory, ENOMEM); }

    // The same kind of failure with the same errno, now told as message with this one as its reason.
    Problem Because(Message outer) const
    {
        Problem p = Of(kind, outer);
        p.error = error;
        p.libavError = libavError;
        p.offset = offset;
        p.cause = std::make_shared<const Problem>(*this);
        return p;
    }
    Problem WithPath(std::string file) &&
    {
        path = std::move(file);
        return std::move(*this);
    }

private:
    static Problem Of(Kind kind, Message message)
    {
        Problem p;
        p.kind = kind;
        p.message = message;
        return p;
    }
};

// A std::system_error out of a conversion: a thread that could not start, or a call that failed.
inline Problem ThrownProblem(const std::error_code& code)
{
    const bool thread = code == std::errc::resource_unavailable_try_again;
    return Problem::Failure(thread ? Message::CannotStartThread : Message::SystemError, code.value());
}

}  // namespace kestrel
