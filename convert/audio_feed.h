// An audio record on its way into the MP4: decoded on the recording's side, encoded by the track.
#pragma once

#include <cstdint>
#include <vector>

#include "mp4out/aac_track.h"
#include "recording/audio_decoders.h"
#include "recording/avhead.h"

struct AVPacket;

namespace kestrel {

// Decodes one A-law or ADPCM record into the track's accumulator and writes a packet for every
// whole frame. A record too large for the free room is taken in pieces, in order, so no sample is
// lost. Other records bring no sound and are passed over.
void EncodeAudioRecord(AudioRecordDecoder& decoder, AudioTrack& track, const AvHead& avhead, const uint8_t* payload,
                       AVPacket* packet);

// Decodes one A-law or ADPCM record whole into pcm (replacing what it held); none for other records.
void DecodeAudioRecord(AudioRecordDecoder& decoder, const AvHead& avhead, const uint8_t* payload, std::vector<int16_t>& pcm);

// Gives the track count samples (null: silence) and writes a packet for every whole frame.
void FeedSamples(AudioTrack& track, const int16_t* samples, int64_t count, AVPacket* packet);

}  // namespace kestrel
