/*
 * Turns audio records or ready samples into PCM, either straight into a track's free room or into
 * a caller's vector. Both feeding loops ask the track for room, fill at most that much and report
 * it with AddPcm before asking again, so input of any length passes through a bounded buffer.
 */
#include "convert/audio_feed.h"

#include <algorithm>
#include <cstring>

namespace kestrel {

void EncodeAudioRecord(AudioRecordDecoder& decoder, AudioTrack& track, const AvHead& avhead, const uint8_t* payload,
                       AVPacket* packet)
{
    if (!decoder.Begin(avhead)) return;
    const int pcmPerByte = decoder.PcmBytesPerByte();
    uint32_t remaining = avhead.length();
    while (remaining > 0) {
        int room = 0;
        int16_t* dest = track.PcmRoom(&room);
        // Room counts PCM bytes, the piece payload bytes: at 4 PCM bytes per ADPCM byte, 4096
        // bytes of room take 1024 of payload.
        const int piece = static_cast<int>(std::min(remaining, static_cast<uint32_t>(room / pcmPerByte)));
        // Without room for one payload byte's PCM the loop could not advance, so the rest is
        // dropped.
        if (piece <= 0) break;
        const int pcm = decoder.Decode(payload, piece, dest);
        track.AddPcm(pcm, packet, decoder.IsAdpcm() ? piece : 0);
        payload += piece;
        remaining -= static_cast<uint32_t>(piece);
    }
    track.EndRecord();
}

void DecodeAudioRecord(AudioRecordDecoder& decoder, const AvHead& avhead, const uint8_t* payload, std::vector<int16_t>& pcm)
{
    // Cleared before Begin, so a refused record leaves pcm empty, not holding the previous one's
    // samples.
    pcm.clear();
    if (!decoder.Begin(avhead)) return;
    // Two samples for each ADPCM byte, one for each A-law byte.
    pcm.resize(static_cast<size_t>(avhead.length()) * static_cast<size_t>(decoder.PcmBytesPerByte() / 2));
    const int bytes = decoder.Decode(payload, static_cast<int>(avhead.length()), pcm.data());
    // Decode returns bytes, so 640 leave 320 samples; the vector shrinks to what was really
    // decoded.
    pcm.resize(static_cast<size_t>(bytes / 2));
}

void FeedSamples(AudioTrack& track, const int16_t* samples, int64_t count, AVPacket* packet)
{
    while (count > 0) {
        int room = 0;
        int16_t* dest = track.PcmRoom(&room);
        // Compared in 64 bits, so a long silence is cut to the room before it narrows to int.
        const auto piece = static_cast<int>(std::min<int64_t>(count, room / 2));
        if (piece <= 0) break;
        if (samples != nullptr) {
            std::memcpy(dest, samples, static_cast<size_t>(piece) * 2);
            samples += piece;
        } else {
            std::memset(dest, 0, static_cast<size_t>(piece) * 2);
        }
        track.AddPcm(piece * 2, packet);
        count -= piece;
    }
}

}  // namespace kestrel
