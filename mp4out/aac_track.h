// The AAC-LC audio track: PCM gathered and encoded by libfaac 1024 samples at a time, one ADTS
// frame per packet of the audio stream.
#pragma once

#include <cstdint>
#include <memory>

#include "mp4out/aac_encoder.h"
#include "mp4out/mp4_output.h"
#include "common/trace.h"

struct AVPacket;

namespace kestrel {

// Where whole frames go when they are encoded elsewhere: the conversion's track gathers and cuts
// the PCM and hands each frame to the encoding track on the packet order's thread.
class FrameHandoff {
public:
    virtual ~FrameHandoff() = default;
    // One whole frame, the encoder's input size; copied before returning.
    virtual void Frame(const int16_t* samples) = 0;
    // No frame follows: the encoder is to give up the frames it holds back.
    virtual void End() = 0;
};

// The audio working storage of one conversion, sized once from what the open encoder reports.
class AudioTrack {
public:
    AudioTrack(AacEncoder& encoder, PacketSink& sink, TraceSink& trace);


    // Allocates the accumulator and the frame buffer; false when memory is short.
    bool Prepare();

    // Where the next PCM goes, with room for *bytes bytes: a record's sound is decoded there in
    // pieces, in order, so a record larger than the room loses no sample.
    int16_t* PcmRoom(int* bytes);
    // bytes of PCM were written at PcmRoom: cut for a clip, gathered, and a packet written for
    // every whole frame, which makes room again. decodedFrom > 0: the ADPCM bytes they came from,
    // for the trace.
    void AddPcm(int bytes, AVPacket* packet, int decodedFrom = 0);
    // The current record's sound is all in; a trim applied to it ends.
    void EndRecord()
    {
        m_nTrimSkip = 0;
        m_nTrimKeep = -1;
    }
    // The next record gives only its samples from skip on, at most keep of them (< 0: all): a clip
    // cuts the sound where its span begins and ends.
    void TrimNextRecord(int64_t skip, int64_t keep)
    {
        m_nTrimSkip = skip;
        m_nTrimKeep = keep;
    }

    // Encodes the accumulator's rest, padded with silence to a whole frame, then every frame the
    // encoder still holds, each as the next packet, so the recording's last sound is kept. Nothing
    // happens when no audio record came.
    void Flush(AVPacket* packet);

    // Whole frames go to handoff instead of to this track's encoder (null: encoded here).
    void HandFramesTo(FrameHandoff* handoff) { m_pHandoff = handoff; }
    // Encodes one whole frame and writes its packet, if the encoder gives one now.
    void EncodeFrame(const int16_t* samples, AVPacket* packet);
    // Writes every frame the encoder still holds.
    void DrainEncoder(AVPacket* packet);

    int64_t PacketsWritten() const { return m_nAudioCount; }
    // The first packet its sink did not take (a negative AVERROR), 0 while every one was.
    int WriteError() const { return m_nWriteError; }
    // The encoder failed (what it returned, < 0), 0 while it did not: the sound has a hole there, and
    // nothing more is encoded.
    int EncodeError() const { return m_nEncodeError; }
    // Samples the records brought, however many frames they took.
    int64_t SamplesIn() const { return m_nSamplesIn; }
    int PendingBytes() const { return m_nPcmLen; }
    const int16_t* PendingSamples() const { return m_pcmbuff.get(); }
    int64_t EncoderCalls() const { return m_nEncoderCalls; }
    int FrameSamples() const { return m_encoder.InputSamples(); }

private:
    void Drain(AVPacket* packet);
    // Drops the samples the trim leaves out of a decoded piece; returns the bytes that stay.
    int Trim(int16_t* samples, int bytes);
    void WriteFrame(AVPacket* packet, int size);

    AacEncoder& m_encoder;
    PacketSink& m_sink;
    TraceSink& m_trace;
    FrameHandoff* m_pHandoff = nullptr;
    std::unique_ptr<int16_t[]> m_pcmbuff;
    int m_nPcmCapacity = 0;  // bytes
    int m_nPcmLen = 0;       // bytes
    std::unique_ptr<uint8_t[]> m_aacbuff;
    int64_t m_nAudioCount = 0;
    int m_nWriteError = 0;
    int m_nEncodeError = 0;
    int64_t m_nEncoderCalls = 0;
    int64_t m_nSamplesIn = 0;
    int64_t m_nTrimSkip = 0;
    int64_t m_nTrimKeep = -1;
};

}  // namespace kestrel
