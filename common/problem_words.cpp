/*
 * Turns a Problem into the text values its message names, and puts such values into a format.
 * ProblemValues picks fields by message and formats them through the callbacks in ProblemWording,
 * so no wording or language is settled here. FillValues knows nothing of problems: its values
 * match a format only by position, so the order in each returned list is what the placeholders
 * rely on.
 */
#include "common/problem_words.h"

namespace kestrel {

namespace {

std::string Size(int64_t width, int64_t height) { return std::to_string(width) + "x" + std::to_string(height); }

// What lies behind a problem that names a file: its cause, or the errno or libav code.
std::string Detail(const Problem& p, const ProblemWording& words)
{
    // The first reason found wins: a cause is told as a whole message, ahead of any bare code the
    // problem also carries.
    if (p.cause) return words.text(*p.cause);
    if (p.error != 0) return words.errorText(p.error);
    if (p.libavError != 0) {
        // A libav code has no callback of its own, so it is wrapped as a Libav problem and worded
        // through text like a cause.
        Problem libav = Problem::Failure(Message::Libav);
        libav.libavError = p.libavError;
        return words.text(libav);
    }
    return "";
}

}  // namespace

std::vector<std::string> ProblemValues(const Problem& p, const ProblemWording& words)
{
    switch (p.message) {
    case Message::ManifestCannotOpen:
    case Message::ManifestWriteFailed:
        return {p.path, words.errorText(p.error)};
    case Message::ManifestUnusable: return {p.path, Detail(p, words)};
    case Message::ManifestMayBecomeOne: return {p.path};
    case Message::ManifestIsRecording:
    case Message::ManifestIsMp4:
    case Message::UnhashedRecording:
        return {p.name};
    case Message::Errno:
    case Message::CannotOpen:
    case Message::CannotStartThread:
    case Message::SystemError:
        return {words.errorText(p.error)};
    case Message::ReadError: return {std::to_string(p.offset), words.errorText(p.error)};
    case Message::NotReadWhole:
    case Message::KeyFrameUndecodable:
    case Message::ClipKeyFrameUndecodable:
        return {Detail(p, words)};
    case Message::ClipStartsAfterEnd:
    case Message::ClipEndsBeforeStart:
        return {words.time(p.seconds[0]), words.time(p.seconds[1])};
    case Message::CannotJoin:
    case Message::CannotCreate:
    case Message::WriteFailed:
        return {p.path, Detail(p, words)};
    case Message::NotRegularFileAt: return {p.path};
    case Message::JoinedIsHevc:
    case Message::JoinedIsH264:
        return {p.name};
    // With numbers {1280, 720, 1920, 1080} the values are "1280x720", the name, "1920x1080".
    case Message::JoinedSizeDiffers: return {Size(p.numbers[0], p.numbers[1]), p.name, Size(p.numbers[2], p.numbers[3])};
    case Message::JoinedRateDiffers: return {std::to_string(p.numbers[0]), p.name, std::to_string(p.numbers[1])};
    case Message::NameTooLong:
    case Message::PathTooLong:
    case Message::SheetTooLarge:
        return {std::to_string(p.numbers[0])};
    case Message::Libav: return {std::to_string(p.libavError)};
    default: return {};
    }
}

std::string FillValues(const char* format, const std::vector<std::string>& values)
{
    std::string out;
    for (const char* p = format; *p != '\0'; ++p) {
        // One digit only, so {1} to {9}; "{10}" stays as written. The tests stop at the
        // terminating null, so a format ending in "{" is not read past.
        if (p[0] == '{' && p[1] >= '1' && p[1] <= '9' && p[2] == '}') {
            const auto index = static_cast<size_t>(p[1] - '1');
            // A placeholder without a value vanishes. Inserted values are not scanned again, so a
            // "{1}" inside a file name stays as it is.
            if (index < values.size()) out += values[index];
            p += 2;
            continue;
        }
        out += *p;
    }
    return out;
}

}  // namespace kestrel
