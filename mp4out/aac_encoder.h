// The AAC-LC encoder: libfaac opened for 8000 Hz mono with every setting stated.
#pragma once

#include "mp4out/trace.h"

namespace kestrel {

struct AacEncoderState {
    void* m_hAacEnc = nullptr;  // faacEncHandle
    int m_nInputSamples = 0;
    int m_nMaxOutputBytes = 0;
};

// Opens libfaac for 8000 Hz mono AAC-LC in ADTS frames. 0, or -1 when no handle comes back.
int InitAacEncoder(AacEncoderState& enc, TraceSink& trace);
void CloseAacEncoder(AacEncoderState& enc);

}  // namespace kestrel
