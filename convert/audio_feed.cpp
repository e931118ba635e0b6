/*
 * Cuts a record's payload into pieces that fit the track's free PCM room and decodes each one
 * straight into that room.
 */
#include "convert/audio_feed.h"

#include <algorithm>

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
        // Rounds down so the decoded output fits: with a room of 1000 and 4 per byte, at most 250
        // bytes.
        const int piece = static_cast<int>(std::min(remaining, static_cast<uint32_t>(room / pcmPerByte)));
        if (piece <= 0) break;
        const int pcm = decoder.Decode(payload, piece, dest);
        track.AddPcm(pcm, packet, decoder.IsAdpcm() ? piece : 0);
        payload += piece;
        remaining -= static_cast<uint32_t>(piece);
    }
    track.EndRecord();
}

}  // namespace kestrel
