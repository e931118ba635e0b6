// kestrel-bench-floor: the least work a conversion must do. Reads every record of a recording,
// decodes its audio and encodes it with the converter's own audio track, and writes nothing.
// Its time is what kestrel-convert cannot go below without a faster encoder.
#include <cstdint>
#include <cstdio>

extern "C" {
#include <libavcodec/packet.h>
}

#include "mp4out/aac_encoder.h"
#include "mp4out/aac_track.h"
#include "recording/record_reader.h"

using namespace kestrel;

namespace {

// Counts the AAC packets instead of muxing them.
class CountingSink final : public PacketSink {
public:
    int AudioStreamIndex() const override { return 1; }
    int WritePacket(AVPacket* packet) override
    {
        ++packets;
        bytes += static_cast<uint64_t>(packet->size);
        return 0;
    }
    uint64_t packets = 0;
    uint64_t bytes = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kestrel-bench-floor RECORDING\n");
        return 2;
    }
    RecordReader reader;
    if (!reader.Open(argv[1])) {
        std::perror(argv[1]);
        return 1;
    }
    NullTrace trace;
    AacEncoder encoder;
    CountingSink sink;
    AudioTrack audio(encoder, sink, trace);
    PayloadBuffer payload = AllocatePayloadBuffer();
    AVPacket* packet = av_packet_alloc();
    if (encoder.Open(trace) != 0 || !audio.Prepare() || !payload || packet == nullptr) {
        std::fprintf(stderr, "cannot set up the AAC encoder\n");
        return 1;
    }

    uint64_t records = 0;
    AvHead head;
    while (!reader.AtEnd() && reader.ReadHeader(head) == AVHEAD_SIZE && head.IsWellFormed()) {
        // The converter stops at a record that delivers no payload, so the floor does too.
        if (reader.ReadPayload(payload.get(), head.length()) == 0) break;
        ++records;
        if (head.type() == FRAME_G711A || head.type() == FRAME_ADPCM) audio.EncodeAudioRecord(head, payload.get(), packet);
    }
    av_packet_free(&packet);
    std::printf("records: %llu\nencoder calls: %llu\naac packets: %llu\naac bytes: %llu\n",
                static_cast<unsigned long long>(records), static_cast<unsigned long long>(audio.EncoderCalls()),
                static_cast<unsigned long long>(sink.packets), static_cast<unsigned long long>(sink.bytes));
    return 0;
}
