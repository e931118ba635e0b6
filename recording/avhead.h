// The 32-byte record header of a recording and the record types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kestrel {

inline constexpr uint32_t AVHEAD_MAGIC = 0xA815AA55u;
inline constexpr uint32_t AVHEAD_MAX_LENGTH = 1048576u;
inline constexpr size_t AVHEAD_SIZE = 32;

inline constexpr int FRAME_H264_I = 0;
inline constexpr int FRAME_H264_P = 1;
inline constexpr int FRAME_ADPCM = 6;
inline constexpr int FRAME_G711A = 7;
inline constexpr int FRAME_H265_I = 16;
inline constexpr int FRAME_H265_P = 17;

// The frame rate of a recording whose first header gives 0 or less: a common camera rate.
inline constexpr int DEFAULT_FRAME_RATE = 25;

// Fields are decoded from the bytes, so the layout holds on any host byte order.
struct AvHead {
    uint8_t bytes[AVHEAD_SIZE] = {};

    void Clear() { std::memset(bytes, 0, sizeof bytes); }

    uint32_t magic() const { return U32(0); }
    int type() const { return static_cast<int8_t>(bytes[4]); }
    uint32_t length() const { return U32(16); }
    int adpcmPredictor() const { return S16(28); }
    int frameRate() const { return S16(30); }
    int adpcmIndex() const { return S16(30); }

    void SetMagic(uint32_t v) { PutU32(0, v); }
    void SetType(int v) { bytes[4] = static_cast<uint8_t>(v); }
    void SetLength(uint32_t v) { PutU32(16, v); }
    void SetAdpcmPredictor(int v) { PutU16(28, static_cast<uint16_t>(v)); }
    void SetFrameRate(int v) { PutU16(30, static_cast<uint16_t>(v)); }
    void SetAdpcmIndex(int v) { PutU16(30, static_cast<uint16_t>(v)); }

    // Rules 2 and 3 of a readable header: the magic, and a length within the limit.
    bool IsWellFormed() const { return magic() == AVHEAD_MAGIC && length() <= AVHEAD_MAX_LENGTH; }

private:
    uint32_t U32(size_t at) const
    {
        return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
               static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
    }
    int S16(size_t at) const
    {
        return static_cast<int16_t>(static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8));
    }
    void PutU32(size_t at, uint32_t v)
    {
        for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    void PutU16(size_t at, uint16_t v)
    {
        bytes[at] = static_cast<uint8_t>(v);
        bytes[at + 1] = static_cast<uint8_t>(v >> 8);
    }
};

inline bool IsVideoType(int type)
{
    return type == FRAME_H264_I || type == FRAME_H264_P || type == FRAME_H265_I || type == FRAME_H265_P;
}

inline bool IsKeyFrameType(int type) { return type == FRAME_H264_I || type == FRAME_H265_I; }

}  // namespace kestrel
