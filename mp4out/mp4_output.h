// mp4out/: the MP4 a conversion writes, over libavformat, and its AAC sound over libfaac; it
// knows nothing of recordings.
//
// The MP4 file of one conversion over libavformat: a video stream (index 0) and an AAC stream (index 1).
#pragma once

#include <cstdint>
#include <string>

#include "common/problem.h"
#include "mp4out/av_problem.h"
#include "mp4out/file_writer.h"
#include "mp4out/part_file.h"
#include "common/trace.h"

struct AVDictionary;
struct AVFormatContext;
struct AVIOContext;
struct AVStream;
struct AVOutputFormat;
struct AVPacket;

namespace kestrel {

// Where encoded packets go: the MP4 output, or a counter where only the encoding matters.
class PacketSink {
public:
    virtual ~PacketSink() = default;
    virtual int AudioStreamIndex() const = 0;
    // Takes the packet's reference, or copies its data when it has none, and hands it back blank.
    virtual int WritePacket(AVPacket* packet) = 0;
};

// The video stream's configuration: the codec and, for H.264, the parameter sets in Annex-B form.
struct VideoConfig {
    bool isHevc = false;
    const uint8_t* extradata = nullptr;
    int extradataSize = 0;  // 0: the track header is built from the first packet
    // For H.265, the first frame that will be written, in Annex-B form: the track header is then
    // built from it (or from the parameter sets) at Open, and the frames go length-prefixed.
    const uint8_t* firstFrame = nullptr;
    int firstFrameSize = 0;
};

class Mp4Output final : public PacketSink {
public:
    Mp4Output() = default;
    Mp4Output(const Mp4Output&) = delete;
    Mp4Output& operator=(const Mp4Output&) = delete;
    // An output that was not finished keeps only what writing its header put there.
    ~Mp4Output() override { Abandon(); }

    // Starts the MP4 for outputPath with its header written, under a temporary name beside it.
    // Nothing, or Message::CannotCreate with nothing left open; its cause says why (a name that
    // could not be finished is refused here: too long, a folder there, another conversion writing
    // it), and its error is the errno behind it, where there is one.
    Problem Open(const char* outputPath, const VideoConfig& video, TraceSink& trace);

    // The index goes to the front when the file is finished (a second pass over it), so that the
    // MP4 plays while it downloads. Set before Open.
    void SetFaststart(bool faststart) { m_bFaststart = faststart; }

    // An entry (a file, a link, anything) stands under the final name now.
    bool FinalNameTaken() const;

    // The finished MP4 carries a comment in its metadata that players show: comment, after the
    // mark of an incomplete MP4 when it does not begin with it (see incomplete_mark.h). Between
    // Open and Finish; without it the MP4 has no comment and its bytes are as they always were.
    void MarkIncomplete(const std::string& comment);

    // The finished MP4 names the recordings it was converted from in its metadata (see
    // source_tag.h). Between Open and Finish.
    void NameSource(const std::string& tagText) { m_source = tagText; }
    // Finish takes the SHA-256 of the whole finished file, read back through the descriptor held
    // (its first bytes are only final once the trailer is written). Between Open and Finish.
    void HashWhenFinished(bool hash) { m_bHashFinished = hash; }
    // After a Finish that succeeded with HashWhenFinished: the file's SHA-256 in hex; else empty.
    const std::string& FinishedHash() const { return m_finishedHash; }

    // Writes the trailer, releases everything and renames the file onto its final name. Nothing, or
    // Message::WriteFailed for the first error of an earlier packet write, of the trailer, of the I/O
    // context's error state, of closing the file and of the rename: any of them means the file is
    // not finished, and then it is removed and the final name keeps what it held before. With
    // replaceExisting false the rename never replaces an entry under the final name: when one is
    // there, even one that appeared just now, error EEXIST. Error ESTALE (cause TemporaryReplaced)
    // when the temporary name no longer refers to the file written: then neither name is touched.
    Problem Finish(bool replaceExisting = true);

    // Releases everything and removes the unfinished file.
    void Abandon();

    bool IsOpen() const { return m_pFmtCtx != nullptr; }
    // The frames it takes must have their NAL units behind four-byte lengths (see nal_units.h)
    // instead of start codes: set by Open when the track header could be built before the first
    // packet, from the parameter sets or (H.265) the first frame given.
    bool TakesLengthPrefixed() const { return m_bLengthPrefixed; }
    int VideoStreamIndex() const;
    int AudioStreamIndex() const override;

    // The sound's length in samples, given before its last packet is written: the audio track's
    // edit list, which starts after the encoder's priming, ends there. Without it the edit list
    // runs to the end of the last packet.
    void SetSoundSamples(int64_t samples) { m_nSoundSamples = samples; }
    // The sound plays from this sample of what the encoder was given (a clip that starts within a
    // record): the edit list starts there. Before the first packet is written.
    void SetSoundStart(int64_t samples) { m_nSoundStart = samples; }

    // Returns the write's result, or the I/O context's error when the write hid it; the first error
    // is kept in WriteError(). The sound's packets are timed n x 1024 from 0, as the encoder gives them.
    int WritePacket(AVPacket* packet) override;
    int WriteError() const { return m_nWriteError; }

private:
    int AttachIo();
    // The second pass of faststart reads the file back through these, never by its name.
    static int OpenForReading(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options);
    static int CloseReading(AVFormatContext* s, AVIOContext* pb);
    // The video stream (index 0) and the audio stream; 0, or a negative AVERROR.
    int AddStreams(const VideoConfig& video);
    // For H.264 with parameter sets, or H.265 with its first frame: the avcC or hvcC record as
    // extradata, and length-prefixed frames. False only when memory ran out.
    bool TakeCodecRecord(const VideoConfig& video);
    // Frees the context and its I/O; the file itself stays open in m_part.
    void Release();

    PartFile m_part;
    FileWriter m_writer;  // stopped before the part file closes
    std::string m_outputPath;
    std::string m_comment;  // the incomplete mark's, empty for none
    std::string m_source;   // the source tag's text, empty for none
    std::string m_finishedHash;
    bool m_bHashFinished = false;
    bool m_bFaststart = false;
    bool m_bLengthPrefixed = false;

    AVFormatContext* m_pFmtCtx = nullptr;
    AVStream* m_pVideoStream = nullptr;
    AVStream* m_pAudioStream = nullptr;
    const AVOutputFormat* m_pOutFmt = nullptr;
    int m_nWriteError = 0;  // the first failed packet write (a negative AVERROR), 0 while all went well
    int64_t m_nSoundSamples = -1;  // -1 while unknown
    int64_t m_nSoundStart = 0;
};

}  // namespace kestrel
