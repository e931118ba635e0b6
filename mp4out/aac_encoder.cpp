#include "mp4out/aac_encoder.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include <faac.h>

namespace kestrel {

namespace {

int FaacEncode(void* handle, int32_t* input, unsigned count, uint8_t* out, unsigned room)
{
    return faacEncEncode(static_cast<faacEncHandle>(handle), input, count, out, room);
}

std::atomic<AacEncoder::EncodeFunction> g_encode{FaacEncode};

}  // namespace

AacEncoder::EncodeFunction AacEncoder::ReplaceEncodeFunction(EncodeFunction encode)
{
    return g_encode.exchange(encode != nullptr ? encode : FaacEncode);
}

int AacEncoder::Open(TraceSink& trace)
{
    Close();
    unsigned long inputSamples = 0;
    unsigned long outputBytes = 0;
    faacEncHandle handle = faacEncOpen(8000, 1, &inputSamples, &outputBytes);
    if (handle == nullptr) {
        TraceF(trace, "faacEncOpen fail\n");
        return -1;
    }
    m_hAacEnc = handle;
    m_nInputSamples = static_cast<int>(inputSamples);
    m_nMaxOutputBytes = static_cast<int>(outputBytes);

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
    // The first frame names its encoder, "libfaac 1.30"; FFmpeg's decoder then drops that frame's
    // samples whatever the edit list says, and GStreamer's libav decoder times what follows from
    // that frame, a frame early. With the dot gone the name reads as no version: every decoder
    // gives the frame's samples and the edit list alone leaves them out. Same length, so the
    // encoder's bit budget and every other frame stay as they were.
    m_sName = cfg->name != nullptr ? cfg->name : "";
    std::replace(m_sName.begin(), m_sName.end(), '.', '_');
    cfg->name = m_sName.data();
    faacEncSetConfiguration(handle, cfg);
    return 0;
}

void AacEncoder::Close()
{
    if (m_hAacEnc != nullptr) faacEncClose(static_cast<faacEncHandle>(m_hAacEnc));
    m_hAacEnc = nullptr;
    m_nInputSamples = 0;
    m_nMaxOutputBytes = 0;
}

int AacEncoder::Encode(const int16_t* samples, int count, uint8_t* out)
{
    // With FAAC_INPUT_16BIT libfaac reads int16 samples through its int32 pointer.
    auto* input = reinterpret_cast<int32_t*>(const_cast<int16_t*>(samples));
    return g_encode.load()(m_hAacEnc, input, static_cast<unsigned>(count), out, static_cast<unsigned>(m_nMaxOutputBytes));
}

}  // namespace kestrel
