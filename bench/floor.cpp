// kestrel-bench-floor: the least work a conversion must do. Reads every record of a recording,
// decodes its audio and encodes it with the converter's libfaac set-up, and writes nothing.
// Its time is what kestrel-convert cannot go below without a faster encoder.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <faac.h>

#include "mp4out/aac_encoder.h"
#include "recording/audio_decoders.h"
#include "recording/record_reader.h"

using namespace kestrel;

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
    // The converter's own encoder set-up, so both do the same work per frame.
    NullTrace trace;
    AacEncoderState state;
    if (InitAacEncoder(state, trace) != 0 || state.m_nInputSamples <= 0) {
        std::fprintf(stderr, "faacEncOpen failed\n");
        return 1;
    }
    auto enc = static_cast<faacEncHandle>(state.m_hAacEnc);
    const auto inputSamples = static_cast<size_t>(state.m_nInputSamples);
    const auto outputBytes = static_cast<size_t>(state.m_nMaxOutputBytes);
    PayloadBuffer payload = AllocatePayloadBuffer();
    // Payloads are at most 1 MiB; ADPCM gives 2 samples a byte, and one frame may be left over.
    std::vector<int16_t> pcm(2 * AVHEAD_MAX_LENGTH + inputSamples);
    std::vector<uint8_t> aac(outputBytes);
    AdpcmState adpcm;
    AdpcmReset(adpcm);

    size_t pending = 0;  // samples
    uint64_t records = 0, frames = 0, packets = 0, aacBytes = 0;
    AvHead head;
    while (!reader.AtEnd() && reader.ReadHeader(head) == AVHEAD_SIZE && head.IsWellFormed()) {
        // The converter stops at a record that delivers no payload, so the floor does too.
        if (reader.ReadPayload(payload.get(), head.length()) == 0) break;
        ++records;
        const int type = head.type();
        const int len = static_cast<int>(head.length());
        if (type == FRAME_G711A) {
            pending += static_cast<size_t>(G711aDecode(payload.get(), len, pcm.data() + pending)) / 2;
        } else if (type == FRAME_ADPCM) {
            AdpcmSetState(adpcm, head.adpcmIndex(), head.adpcmPredictor());
            pending += static_cast<size_t>(AdpcmDecode(adpcm, payload.get(), len, pcm.data() + pending)) / 2;
        } else {
            continue;
        }
        size_t used = 0;
        for (; pending - used >= inputSamples; used += inputSamples) {
            // With FAAC_INPUT_16BIT libfaac reads int16 samples through its int32 pointer.
            int r = faacEncEncode(enc, reinterpret_cast<int32_t*>(pcm.data() + used),
                                  static_cast<unsigned>(inputSamples), aac.data(), static_cast<unsigned>(outputBytes));
            ++frames;
            if (r > 0) {
                ++packets;
                aacBytes += static_cast<uint64_t>(r);
            }
        }
        if (used > 0) {
            std::memmove(pcm.data(), pcm.data() + used, (pending - used) * sizeof(int16_t));
            pending -= used;
        }
    }
    CloseAacEncoder(state);
    std::printf("records: %llu\nencoder calls: %llu\naac packets: %llu\naac bytes: %llu\n",
                static_cast<unsigned long long>(records), static_cast<unsigned long long>(frames),
                static_cast<unsigned long long>(packets), static_cast<unsigned long long>(aacBytes));
    return 0;
}
