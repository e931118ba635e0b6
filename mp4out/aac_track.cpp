#include "mp4out/aac_track.h"

#include <algorithm>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

namespace kestrel {

AudioTrack::AudioTrack(AacEncoder& encoder, PacketSink& sink, TraceSink& trace)
    : m_encoder(encoder), m_sink(sink), m_trace(trace)
{
}

bool AudioTrack::Prepare()
{
    if (m_encoder.InputSamples() <= 0 || m_encoder.MaxOutputBytes() <= 0) return false;
    // Room for two frames: up to one frame's worth stays between records, a record adds the rest.
    const int samples = 2 * m_encoder.InputSamples();
    m_pcmbuff.reset(new (std::nothrow) int16_t[static_cast<size_t>(samples)]());
    // libfaac clears as many bytes as it reports it may write, so the buffer has exactly that size.
    m_aacbuff.reset(new (std::nothrow) uint8_t[static_cast<size_t>(m_encoder.MaxOutputBytes())]());
    if (!m_pcmbuff || !m_aacbuff) return false;
    m_nPcmCapacity = samples * 2;
    m_nPcmLen = 0;
    m_nAudioCount = 0;
    m_nEncodeError = 0;
    m_nEncoderCalls = 0;
    return true;
}

int16_t* AudioTrack::PcmRoom(int* bytes)
{
    *bytes = m_nPcmCapacity - m_nPcmLen;
    return m_pcmbuff.get() + m_nPcmLen / 2;
}

void AudioTrack::AddPcm(int bytes, AVPacket* packet, int decodedFrom)
{
    const int kept = Trim(m_pcmbuff.get() + m_nPcmLen / 2, bytes);
    m_nPcmLen += kept;
    m_nSamplesIn += kept / 2;
    if (decodedFrom > 0) TraceF(m_trace, "adpcm [%d] -> pcm [%d], pcmsize = %d\n", decodedFrom, kept, m_nPcmLen);
    Drain(packet);
}

int AudioTrack::Trim(int16_t* samples, int bytes)
{
    int count = bytes / 2;
    const int drop = static_cast<int>(std::min<int64_t>(m_nTrimSkip, count));
    if (drop > 0) {
        std::memmove(samples, samples + drop, static_cast<size_t>(count - drop) * 2);
        count -= drop;
        m_nTrimSkip -= drop;
    }
    if (m_nTrimKeep >= 0) {
        count = static_cast<int>(std::min<int64_t>(m_nTrimKeep, count));
        m_nTrimKeep -= count;
    }
    return count * 2;
}

void AudioTrack::Drain(AVPacket* packet)
{
    const int frameBytes = 2 * m_encoder.InputSamples();
    int consumed = 0;
    while (m_nPcmLen - consumed >= frameBytes) {
        if (m_pHandoff != nullptr) m_pHandoff->Frame(m_pcmbuff.get() + consumed / 2);
        else EncodeFrame(m_pcmbuff.get() + consumed / 2, packet);
        consumed += frameBytes;
    }
    m_nPcmLen -= consumed;
    if (consumed > 0 && m_nPcmLen > 0)
        std::memmove(m_pcmbuff.get(), m_pcmbuff.get() + consumed / 2, static_cast<size_t>(m_nPcmLen));
}

void AudioTrack::EncodeFrame(const int16_t* samples, AVPacket* packet)
{
    if (m_nEncodeError != 0) return;
    const int r = m_encoder.Encode(samples, m_encoder.InputSamples(), m_aacbuff.get());
    ++m_nEncoderCalls;
    if (r < 0) {
        TraceF(m_trace, "faacEncEncode failed: %d\n", r);
        m_nEncodeError = r;
        return;
    }
    // A call that returns nothing (the encoder filling its look-ahead) is not counted, so the
    // first packet still has pts 0.
    if (r > 0) WriteFrame(packet, r);
}

void AudioTrack::Flush(AVPacket* packet)
{
    if (m_nSamplesIn == 0) return;
    const int frameBytes = 2 * m_encoder.InputSamples();
    if (m_nPcmLen > 0) {
        std::memset(reinterpret_cast<uint8_t*>(m_pcmbuff.get()) + m_nPcmLen, 0, static_cast<size_t>(frameBytes - m_nPcmLen));
        m_nPcmLen = frameBytes;
        Drain(packet);
    }
    if (m_pHandoff != nullptr) m_pHandoff->End();
    else DrainEncoder(packet);
}

void AudioTrack::DrainEncoder(AVPacket* packet)
{
    // libfaac answers empty calls with the frames it holds back, then with nothing; before it has
    // seen a few frames it answers nothing as well, so only a nothing after a frame ends the drain.
    bool drained = false;
    for (int i = 0; i < 8 && m_nEncodeError == 0; ++i) {
        const int r = m_encoder.Encode(m_pcmbuff.get(), 0, m_aacbuff.get());
        ++m_nEncoderCalls;
        if (r < 0) {
            TraceF(m_trace, "faacEncEncode failed: %d\n", r);
            m_nEncodeError = r;
        }
        if (r < 0 || (r == 0 && drained)) break;
        if (r > 0) {
            WriteFrame(packet, r);
            drained = true;
        }
    }
}

void AudioTrack::WriteFrame(AVPacket* packet, int size)
{
    packet->stream_index = m_sink.AudioStreamIndex();
    packet->pts = m_nAudioCount * 1024;
    ++m_nAudioCount;
    packet->dts = packet->pts;
    packet->duration = 1024;
    packet->flags = 0;
    packet->data = m_aacbuff.get();
    packet->size = size;
    const int ret = m_sink.WritePacket(packet);
    if (ret < 0 && m_nWriteError == 0) m_nWriteError = ret;
}

}  // namespace kestrel
