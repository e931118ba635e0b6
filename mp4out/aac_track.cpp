#include "mp4out/aac_track.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <faac.h>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

namespace kestrel {

AudioTrack::AudioTrack(const AacEncoderState& enc, AdpcmState& adpcm, Mp4Handles& out, TraceSink& trace)
    : m_enc(enc), m_adpcm(adpcm), m_out(out), m_trace(trace)
{
}

bool AudioTrack::Prepare()
{
    if (m_enc.m_nInputSamples <= 0 || m_enc.m_nMaxOutputBytes <= 0) return false;
    // Room for two frames: up to one frame's worth stays between records, a record adds the rest.
    const int samples = 2 * m_enc.m_nInputSamples;
    m_pcmbuff.reset(new (std::nothrow) int16_t[static_cast<size_t>(samples)]());
    // libfaac clears as many bytes as it reports it may write, so the buffer has exactly that size.
    m_aacbuff.reset(new (std::nothrow) uint8_t[static_cast<size_t>(m_enc.m_nMaxOutputBytes)]());
    if (!m_pcmbuff || !m_aacbuff) return false;
    m_nPcmCapacity = samples * 2;
    m_nPcmLen = 0;
    m_nAudioCount = 0;
    m_nEncoderCalls = 0;
    return true;
}

void AudioTrack::EncodeAudioRecord(const AvHead& avhead, const uint8_t* payload, AVPacket* packet)
{
    const bool alaw = avhead.type() == FRAME_G711A;
    if (!alaw) AdpcmSetState(m_adpcm, avhead.adpcmIndex(), avhead.adpcmPredictor());
    const int pcmPerByte = alaw ? 2 : 4;

    uint32_t remaining = avhead.length();
    while (remaining > 0) {
        const uint32_t room = static_cast<uint32_t>(m_nPcmCapacity - m_nPcmLen) / static_cast<uint32_t>(pcmPerByte);
        const int piece = static_cast<int>(std::min(remaining, room));
        if (piece <= 0) break;
        int16_t* dest = m_pcmbuff.get() + m_nPcmLen / 2;
        int n = alaw ? G711aDecode(payload, piece, dest) : AdpcmDecode(m_adpcm, payload, piece, dest);
        m_nPcmLen += n;
        if (!alaw) TraceF(m_trace, "adpcm [%d] -> pcm [%d], pcmsize = %d\n", piece, n, m_nPcmLen);
        Drain(packet);
        payload += piece;
        remaining -= static_cast<uint32_t>(piece);
    }
}

void AudioTrack::Drain(AVPacket* packet)
{
    const int frameBytes = 2 * m_enc.m_nInputSamples;
    int consumed = 0;
    while (m_nPcmLen - consumed >= frameBytes) {
        auto* input = reinterpret_cast<int32_t*>(m_pcmbuff.get() + consumed / 2);
        int r = faacEncEncode(static_cast<faacEncHandle>(m_enc.m_hAacEnc), input,
                              static_cast<unsigned>(m_enc.m_nInputSamples), m_aacbuff.get(),
                              static_cast<unsigned>(m_enc.m_nMaxOutputBytes));
        ++m_nEncoderCalls;
        consumed += frameBytes;
        // A call that returns nothing (the encoder filling its look-ahead) is not counted, so the
        // first packet still has pts 0.
        if (r <= 0) continue;
        packet->stream_index = m_out.m_pAudioStream->index;
        packet->pts = m_nAudioCount * 1024;
        ++m_nAudioCount;
        packet->dts = packet->pts;
        packet->duration = 1024;
        packet->flags = 0;
        packet->data = m_aacbuff.get();
        packet->size = r;
        WritePacket(m_out, packet);
    }
    m_nPcmLen -= consumed;
    if (consumed > 0 && m_nPcmLen > 0)
        std::memmove(m_pcmbuff.get(), m_pcmbuff.get() + consumed / 2, static_cast<size_t>(m_nPcmLen));
}

}  // namespace kestrel
