/*
 * Follows recorded audio on its way into the MP4: a record's header and payload go through
 * EncodeAudioRecord, which decodes A-law or ADPCM to 16-bit samples, and the track gathers these
 * until a frame of 1024 samples, or 2048 bytes, can go to the AAC encoder. The tests watch this
 * through the track's count of encoder calls, the samples still pending and the state the decoder
 * ends in. The fixture opens the output and the encoder before it prepares the track over them.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
}

#include "convert/audio_feed.h"
#include "mp4out/aac_track.h"
#include "mp4out/mp4_output.h"
#include "tests/support/capture_host.h"
#include "tests/support/failing_encoder.h"

namespace kestrel {
namespace {

// An open output and encoder with the audio track of one conversion over them.
class AacTrackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process ID keeps test processes that run at the same time from writing to one file.
        path = std::filesystem::temp_directory_path() / ("kestrel_aac_" + std::to_string(::getpid()) + ".mp4");
        ASSERT_FALSE(out.Open(path.c_str(), VideoConfig{}, host));
        ASSERT_EQ(enc.Open(host), 0);
        packet = av_packet_alloc();
        track = std::make_unique<AudioTrack>(enc, out, host);
        ASSERT_TRUE(track->Prepare());
    }
    void TearDown() override
    {
        av_packet_free(&packet);
        std::filesystem::remove(path);
    }

    // Sends one record of equal bytes down the path. The index and predictor are the ADPCM start
    // state carried in the header; the A-law tests leave them at 0.
    void Feed(int type, uint32_t length, int index = 0, int predictor = 0, uint8_t fill = 0x55)
    {
        AvHead h;
        h.SetMagic(AVHEAD_MAGIC);
        h.SetType(type);
        h.SetLength(length);
        h.SetAdpcmIndex(index);
        h.SetAdpcmPredictor(predictor);
        std::vector<uint8_t> payload(length, fill);
        EncodeAudioRecord(decoder, *track, h, payload.data(), packet);
    }

    std::string path;
    test::CaptureHost host;
    AacEncoder enc;
    Mp4Output out;
    AVPacket* packet = nullptr;
    // Declared after host, enc and out, so it is destroyed before the objects it was built over.
    std::unique_ptr<AudioTrack> track;
    // Shared by all records of a test, so state left over from an earlier record would show.
    AudioRecordDecoder decoder;
};

TEST_F(AacTrackTest, AnEncoderFailureIsKeptAndNothingIsEncodedAfterIt)
{
    for (const int64_t good : {0, 5, 12}) {
        SCOPED_TRACE(good);
        // Starts the encoder call count and the kept error afresh for each round; without that,
        // the exact count below would include the rounds before.
        ASSERT_TRUE(track->Prepare());
        const int64_t packetsBefore = track->PacketsWritten();
        // With 0 the first frame fails and with 5 the sixth, both while records are fed; with 12
        // all whole frames pass and the failure comes in Flush.
        test::FailingEncoder failing(good);
        // 12800 samples: 12 whole frames, then the rest and the drain at the flush.
        for (int i = 0; i < 80; ++i) Feed(FRAME_G711A, 160);
        track->Flush(packet);
        EXPECT_EQ(track->EncodeError(), -1);
        // The calls that encoded, the one that failed, and none after it.
        EXPECT_EQ(track->EncoderCalls(), good + 1);
        // An upper bound only, since an encoder call may succeed without giving a packet yet.
        EXPECT_LE(track->PacketsWritten() - packetsBefore, good);
        EXPECT_TRUE(host.Traced("faacEncEncode failed: -1\n"));
    }
}

TEST_F(AacTrackTest, EncoderReportsItsFrameAndBufferSizes)
{
    EXPECT_EQ(enc.InputSamples(), 1024);
    EXPECT_GE(enc.MaxOutputBytes(), 768);
}

TEST_F(AacTrackTest, SevenAlawRecordsLeaveOneHundredNinetyTwoBytes)
{
    // Six records of 160 samples are 1920 bytes, 128 short of a frame. The seventh makes 2240, and
    // 2240 - 2048 leaves 192.
    for (int i = 0; i < 6; ++i) Feed(FRAME_G711A, 160);
    EXPECT_EQ(track->PendingBytes(), 1920);
    EXPECT_EQ(track->EncoderCalls(), 0);
    Feed(FRAME_G711A, 160);
    EXPECT_EQ(track->PendingBytes(), 192);
    EXPECT_EQ(track->EncoderCalls(), 1);
}

TEST_F(AacTrackTest, AdpcmRecordsTraceTheirSizesAndDrainWholeFrames)
{
    Feed(FRAME_ADPCM, 256);
    Feed(FRAME_ADPCM, 256);
    // Each ADPCM byte holds two samples, so 256 bytes become 1024 of PCM. The traced pcmsize is
    // the fill level before a frame is taken out, which is why it reaches 2048 while nothing is
    // pending afterwards.
    EXPECT_TRUE(host.Traced("adpcm [256] -> pcm [1024], pcmsize = 1024\n"));
    EXPECT_TRUE(host.Traced("adpcm [256] -> pcm [1024], pcmsize = 2048\n"));
    EXPECT_EQ(track->PendingBytes(), 0);
    EXPECT_EQ(track->EncoderCalls(), 1);
}

TEST_F(AacTrackTest, EachAdpcmRecordDecodesFromItsOwnHeaderState)
{
    // The two nibbles move the predictor down and up by the same amount, back to 100, and each
    // lowers the index by one, from 10 to 8.
    Feed(FRAME_ADPCM, 1, 10, 100, 0x80);
    EXPECT_EQ(decoder.Adpcm().m_nAdpcmPredictor, 100);
    EXPECT_EQ(decoder.Adpcm().m_nAdpcmIndex, 8);
    // Byte 0x07 from (200, 0) yields 4095 then 32767, whatever the previous record left.
    Feed(FRAME_ADPCM, 1, 200, 0, 0x07);
    // Index 200 is limited to 88 before the first nibble. The high nibble 0 comes first and adds
    // 4095; the low nibble 7 then overshoots, so the predictor stops at 32767 and the index at 88
    // again.
    EXPECT_EQ(decoder.Adpcm().m_nAdpcmPredictor, 32767);
    EXPECT_EQ(decoder.Adpcm().m_nAdpcmIndex, 88);
}

TEST_F(AacTrackTest, MixedKindsShareTheAccumulatorInFileOrder)
{
    Feed(FRAME_G711A, 160, 0, 0, 0xD5);  // 160 samples of 8
    Feed(FRAME_ADPCM, 256, 0, 0, 0x07);  // from (0, 0): 0, 12, ...
    Feed(FRAME_G711A, 160, 0, 0, 0x55);  // 160 samples of -8
    // 320 + 1024 + 320 bytes, or 832 samples: A-law at 0 to 159, ADPCM at 160 to 671, A-law at 672
    // to 831.
    ASSERT_EQ(track->PendingBytes(), 1664);
    const int16_t* pcm = track->PendingSamples();
    EXPECT_EQ(pcm[0], 8);
    EXPECT_EQ(pcm[159], 8);
    EXPECT_EQ(pcm[160], 0);
    EXPECT_EQ(pcm[161], 12);
    EXPECT_EQ(pcm[160 + 512], -8);
    EXPECT_EQ(pcm[831], -8);
    Feed(FRAME_ADPCM, 256);
    EXPECT_EQ(track->PendingBytes(), 2688 - 2048);
    EXPECT_EQ(track->EncoderCalls(), 1);
}

TEST_F(AacTrackTest, LessThanOneFrameNeverCallsTheEncoder)
{
    // 1023 samples are 2046 bytes, a single sample short of a frame.
    Feed(FRAME_G711A, 1023);
    EXPECT_EQ(track->EncoderCalls(), 0);
    EXPECT_EQ(track->PacketsWritten(), 0);
    EXPECT_EQ(track->PendingBytes(), 2046);
}

TEST_F(AacTrackTest, OversizedRecordsAreTakenInPiecesWithoutLoss)
{
    struct Case {
        int type;
        uint32_t length;
        int pcmPerByte;
    } cases[] = {
        {FRAME_G711A, 2049, 2},
        {FRAME_G711A, 100000, 2},
        {FRAME_ADPCM, 1025, 4},
        {FRAME_ADPCM, 70001, 4},
    };
    // Runs on over all cases, as the track is not prepared again between them. After the first
    // case 2002 + 4098 = 6100 bytes have gone in: two frames encoded and 2004 bytes pending.
    int64_t bytesIn = track->PendingBytes();
    for (const Case& c : cases) {
        Feed(FRAME_G711A, 1001);  // leaves an odd amount in the accumulator first
        bytesIn += 2002;
        Feed(c.type, c.length);
        bytesIn += int64_t{c.length} * c.pcmPerByte;
        EXPECT_EQ(track->EncoderCalls() * 2048 + track->PendingBytes(), bytesIn) << c.length;
        EXPECT_LT(track->PendingBytes(), 2048);
    }
}

TEST_F(AacTrackTest, OversizedAdpcmContinuesTheDecoderAcrossPieces)
{
    // The same samples as two records whose second header carries the state the first one ended in.
    std::vector<uint8_t> payload(1500);
    // Varied bytes keep the decoder state moving, so a piece that started again from the header's
    // state would give other samples.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 37 + 11);
    AdpcmState whole;
    AdpcmSetState(whole, 3, -200);
    std::vector<int16_t> expected(payload.size() * 2);
    AdpcmDecode(whole, payload.data(), static_cast<int>(payload.size()), expected.data());

    AvHead h;
    h.SetMagic(AVHEAD_MAGIC);
    h.SetType(FRAME_ADPCM);
    h.SetLength(static_cast<uint32_t>(payload.size()));
    h.SetAdpcmIndex(3);
    h.SetAdpcmPredictor(-200);
    EncodeAudioRecord(decoder, *track, h, payload.data(), packet);
    EXPECT_EQ(decoder.Adpcm().m_nAdpcmIndex, whole.m_nAdpcmIndex);
    EXPECT_EQ(decoder.Adpcm().m_nAdpcmPredictor, whole.m_nAdpcmPredictor);
    ASSERT_EQ(track->EncoderCalls() * 2048 + track->PendingBytes(), 6000);
    // 1500 bytes give 3000 samples. Two frames take 2048 of them, and the 952 left must equal the
    // end of the decode done in one go.
    const int pending = track->PendingBytes() / 2;
    EXPECT_TRUE(std::equal(track->PendingSamples(), track->PendingSamples() + pending, expected.end() - pending));
}

}  // namespace
}  // namespace kestrel
