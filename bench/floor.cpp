// kestrel-bench-floor: the least work a conversion must do. Reads every record of a recording,
// decodes its audio and encodes it with the converter's own audio track, and writes nothing.
// Its time is what kestrel-convert cannot go below without a faster encoder.
#include <cstdint>
#include <cstdio>

extern "C" {
#include <libavcodec/packet.h>
}

#include "cli/problem_text.h"
#include "convert/audio_feed.h"
#include "mp4out/aac_encoder.h"
#include "mp4out/aac_track.h"
#include "recording/record_source.h"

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
    // Read as the conversion reads: ahead, on a thread of its own.
    RecordSource source({argv[1]}, RecordSourceOptions{.readAhead = true});
    RecordingInfo info;
    if (const Problem problem = source.Open(info)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], kestrel::cli::ProblemText(problem).c_str());
        return 1;
    }
    NullTrace trace;
    AacEncoder encoder;
    CountingSink sink;
    AudioTrack audio(encoder, sink, trace);
    AudioRecordDecoder decoder;
    AVPacket* packet = av_packet_alloc();
    if (encoder.Open(trace) != 0 || !audio.Prepare() || packet == nullptr) {
        std::fprintf(stderr, "cannot set up the AAC encoder\n");
        return 1;
    }

    uint64_t records = 0;
    for (const RecordEvent* e = &source.Next(); e->kind == RecordEventKind::Record; e = &source.Next()) {
        ++records;
        const int type = e->head.type();
        if (type == FRAME_G711A || type == FRAME_ADPCM) EncodeAudioRecord(decoder, audio, e->head, e->data, packet);
    }
    av_packet_free(&packet);
    std::printf("records: %llu\nencoder calls: %llu\naac packets: %llu\naac bytes: %llu\n",
                static_cast<unsigned long long>(records), static_cast<unsigned long long>(audio.EncoderCalls()),
                static_cast<unsigned long long>(sink.packets), static_cast<unsigned long long>(sink.bytes));
    return 0;
}
