// The parts one conversion owns, for the files its steps are in (conversion.cpp: the record loop;
// conversion_inputs.cpp: the checks of its inputs, clips and joins; conversion_finish.cpp: the end).
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
}

#include "common/buffer_ref.h"
#include "convert/audio_feed.h"
#include "convert/conversion.h"
#include "convert/frame_pool.h"
#include "convert/packet_order.h"
#include "mp4out/nal_units.h"
#include "recording/audio_decoders.h"

namespace kestrel {

struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

inline std::vector<std::string> InputsOf(const ConversionRequest& request)
{
    std::vector<std::string> inputs{request.inputPath};
    inputs.insert(inputs.end(), request.joined.begin(), request.joined.end());
    return inputs;
}

// Declared in the reverse of the release order: the current frame, the gathering track's buffers, the
// packet order and its encoding thread, the output (with its trailer, or abandoned), the packet,
// the encoder, the frame pool, the inputs with the payload buffer.
struct Conversion::Resources {
    explicit Resources(const ConversionRequest& request)
        : source(InputsOf(request), RecordSourceOptions{.salvage = request.salvage, .readAhead = true, .stop = request.stop, .hash = true})
    {
    }
    RecordSource source;
    FramePool frames;  // outlives the packet order and the output, which hold its buffers
    AacEncoder encoder;
    PacketPtr packet;
    Mp4Output output;
    std::optional<PacketOrder> order;
    // Gathers the decoded PCM into frames and hands each to the packet order's encoding track.
    std::optional<AudioTrack> gatheringTrack;
    AudioRecordDecoder decoder;  // its ADPCM state starts at -1, -1 for each conversion
    // The current video record's payload: in the block it was read ahead into, or read straight
    // into a buffer of its own; libavformat and the file writes share it without copying it.
    BufferRef frame;
    uint8_t* frameData = nullptr;
    size_t frameSize = 0;
    std::vector<NalUnit> nals;  // of the current frame, when the output takes length-prefixed ones
    // Sound records decoded, in order, until the timeline places them; taken: samples gone out.
    struct HeldSound {
        std::vector<int16_t> pcm;
        size_t taken = 0;
    };
    std::deque<HeldSound> sound;
    std::vector<std::vector<int16_t>> spareSound;
};

}  // namespace kestrel
