#include "mp4out/aac_encoder.h"

#include <faac.h>

namespace kestrel {

int InitAacEncoder(AacEncoderState& enc, TraceSink& trace)
{
    unsigned long inputSamples = 0;
    unsigned long outputBytes = 0;
    faacEncHandle handle = faacEncOpen(8000, 1, &inputSamples, &outputBytes);
    if (handle == nullptr) {
        TraceF(trace, "faacEncOpen fail\n");
        return -1;
    }
    enc.m_hAacEnc = handle;
    enc.m_nInputSamples = static_cast<int>(inputSamples);
    enc.m_nMaxOutputBytes = static_cast<int>(outputBytes);

    // libfaac 1.30's defaults differ from older releases (LFE on, another bandwidth), so every field
    // is stated.
    faacEncConfigurationPtr cfg = faacEncGetCurrentConfiguration(handle);
    cfg->mpegVersion = MPEG4;
    cfg->aacObjectType = LOW;
    cfg->allowMidside = 0;
    cfg->useLfe = 0;
    cfg->useTns = 0;
    cfg->bitRate = 12800;
    cfg->bandWidth = 3600;
    cfg->quantqual = 100;
    cfg->outputFormat = 1;
    cfg->inputFormat = FAAC_INPUT_16BIT;
    cfg->shortctl = SHORTCTL_NORMAL;
    faacEncSetConfiguration(handle, cfg);
    return 0;
}

void CloseAacEncoder(AacEncoderState& enc)
{
    if (enc.m_hAacEnc != nullptr) faacEncClose(static_cast<faacEncHandle>(enc.m_hAacEnc));
    enc.m_hAacEnc = nullptr;
}

}  // namespace kestrel
