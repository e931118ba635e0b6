/*
 * Gives a problem from the conversion core its sentence in the user's language. MessageFormat
 * picks an English format for the message code, ProblemText translates that format and then fills
 * in the values that ProblemValues makes of the problem, and ProblemReason takes one of those
 * values alone. Words() supplies the functions by which values are put into words; ProblemText is
 * one of them, so wording one problem can come back here for another. Nothing is kept between
 * calls but that constant table.
 */
#include "cli/problem_text.h"

#include "cli/i18n.h"
#include "common/problem_words.h"
#include "common/text.h"
#include "platform/files.h"

namespace kestrel::cli {

namespace {

// A recorded time as the clip options take it: H:MM:SS.mmm.
std::string ClipTime(double seconds) { return ClockText(seconds, {.millis = true, .hours = true}); }

// The functions handed to ProblemValues with each problem: for a nested problem, for an errno and
// for a clip time. Their order here must match the members of ProblemWording.
const ProblemWording& Words()
{
    // Built at the first call and kept to the end of the program, so the reference returned stays
    // valid; the language guarantees that threads calling at once build it once.
    static const ProblemWording words{ProblemText, platform::ErrorText, ClipTime};
    return words;
}

}  // namespace

// The texts are returned untranslated, since they are what Tr looks up: rewording one here parts
// it from its translations until the catalogues follow. The numbers in braces are places in the
// list ProblemValues gives, counted from 1, so a format and its values must be changed together.
// The switch has no default, which lets a compiler warn of a message without a case.
const char* MessageFormat(Message message)
{
    switch (message) {
    // Neither stands for a problem, so there are no words for them; ProblemText turns the null
    // into "".
    case Message::None:
    case Message::Count: return nullptr;
    case Message::NoRecordingGiven: return N_("no recording given");
    case Message::EmptyFile: return N_("empty file");
    case Message::BadFirstHeader: return N_("not a recording: bad first record header");
    case Message::FirstRecordEmpty: return N_("not a recording: first record has no payload");
    case Message::ParameterSetsCorrupt: return N_("not a recording: the first key frame's parameter sets are corrupt");
    case Message::NoKeyFrameFirst: return N_("not a recording: does not begin with a video key frame");
    case Message::Folder: return N_("a folder, not a recording");
    case Message::NotRegularFile: return N_("not a regular file (a pipe, device or socket)");
    case Message::CannotOpen: return N_("cannot open: {1}");
    case Message::ReadError: return N_("read error at byte {1}: {2}");
    case Message::NotReadWhole: return N_("the recording cannot be read whole: {1}");
    case Message::KeyFrameUndecodable: return N_("the first key frame cannot be decoded: {1}");
    case Message::ClipKeyFrameUndecodable: return N_("the clip's first key frame cannot be decoded: {1}");
    case Message::NoDecoder: return N_("no decoder for its codec");
    case Message::NoPicture: return N_("no picture comes out of it");
    case Message::ClipStartsAfterEnd: return N_("the clip starts at {1}, after the recording's end (it is {2} long)");
    // Here {1} is the end and {2} the start, while the message above has the start as {1}.
    case Message::ClipEndsBeforeStart: return N_("the clip ends at {1}, not after it starts ({2})");
    case Message::ClipHoldsNoFrame: return N_("the clip holds no video frame");
    case Message::CannotJoin: return N_("cannot join {1}: {2}");
    // This and the next messages are worded as reasons, to follow the colon of CannotJoin: "cannot
    // join b.h264: H.265 where a.h264 is H.264".
    case Message::JoinedIsHevc: return N_("H.265 where {1} is H.264");
    case Message::JoinedIsH264: return N_("H.264 where {1} is H.265");
    case Message::JoinedSizeDiffers: return N_("pictures of {1} where {2} has {3}");
    case Message::JoinedRateDiffers: return N_("{1} fps where {2} has {3}");
    case Message::JoinedIsOutput: return N_("the output path names it");
    case Message::OutputPathTooShort: return N_("output path too short");
    case Message::OutputNamesRecording: return N_("the output path names the recording itself");
    case Message::OutputHoldsRecording: return N_("the output path holds a recording");
    case Message::CannotCreate: return N_("could not create {1}: {2}");
    case Message::NameTooLong: return N_("the name is longer than {1} bytes");
    case Message::PathTooLong: return N_("the path is longer than {1} bytes");
    case Message::FolderAtOutputName: return N_("a folder stands at the output name");
    case Message::PathTooLongForTemporary: return N_("the path is too long for the temporary file");
    case Message::AnotherConversionWriting: return N_("another conversion is writing it");
    case Message::TemporaryReplaced: return N_("the temporary file was replaced");
    case Message::WriteFailed: return N_("cannot write {1}: {2}");
    case Message::NoFrameWritten: return N_("no video frame could be written");
    case Message::NotRegularFileAt: return N_("cannot write {1}: not a regular file stands there");
    case Message::OutOfMemory: return N_("out of memory");
    case Message::CannotStartThread: return N_("cannot start a thread: {1}");
    case Message::SystemError: return N_("a system call failed: {1}");
    case Message::AacOpenFailed: return N_("could not open the AAC encoder");
    case Message::AacFailed: return N_("the AAC encoder failed");
    case Message::Errno: return "{1}";  // no words of ours to translate
    case Message::Libav: return N_("libav error {1}");
    case Message::InvalidData: return N_("Invalid data found when processing input");
    case Message::ManifestCannotOpen: return N_("cannot open the manifest {1}: {2}");
    case Message::ManifestUnusable: return N_("cannot use the manifest {1}: {2}");
    case Message::ManifestNotAFile: return N_("not a regular file");
    case Message::ManifestIsRecording: return N_("it is the recording {1}");
    case Message::ManifestIsMp4: return N_("it is the MP4 {1}");
    case Message::ManifestMayBecomeOne: return N_("cannot use the manifest {1}: a recording or an MP4 could come to have its name");
    case Message::UnhashedRecording: return N_("not in the manifest: {1} could not be read whole, so it has no SHA-256");
    case Message::UnhashedMp4: return N_("not in the manifest: the MP4 has no SHA-256");
    case Message::ManifestWriteFailed: return N_("writing the manifest {1} failed: {2}");
    case Message::PictureNotScalable: return N_("its first picture cannot be scaled");
    case Message::PngEncoderFailed: return N_("libavcodec's PNG encoder is missing or failed");
    case Message::SheetSizeOutOfBounds: return N_("the contact sheet's size is out of bounds");
    // One value fills both places: 100 gives "100 x 100 pixels".
    case Message::SheetTooLarge: return N_("the contact sheet would be larger than {1} x {1} pixels");
    }
    return nullptr;
}

std::string ProblemText(const Problem& problem)
{
    const char* format = MessageFormat(problem.message);
    // The format is translated before it is filled, because the catalogue knows it with its
    // placeholders; numbered places also let a translation put the values in another order.
    return format == nullptr ? std::string() : Fmt(Tr(format), ProblemValues(problem, Words()));
}

std::string ProblemReason(const Problem& problem)
{
    switch (problem.message) {
    case Message::CannotJoin:
    case Message::CannotCreate:
    case Message::WriteFailed:
        // Index 1 is the value of {2}, which is the reason in all three formats listed. A message
        // added to these cases must have its reason there too, and must always come with two
        // values.
        return ProblemValues(problem, Words())[1];
    default: return ProblemText(problem);
    }
}

}  // namespace kestrel::cli
