// DecodeFrames, the one send/receive exchange with a decoder: every frame of a stream whose
// decoder holds frames back comes out by the drain, a stop loses nothing, and a packet the decoder
// refuses is an error with the library's code that does not end the stream.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "medialib/CodecLock.h"
#include "medialib/Decode.h"
#include "medialib/Owners.h"
#include "support/Fixtures.h"

namespace tessivane {
namespace {

// The clip is encoded once for the whole suite. The tests that use it only read it, each through
// its own input and decoder.
class DecodeFramesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tessivane::testing::RequireLibraries();
    // H.264 with B-frames in a pyramid: the decoder gives pictures in display order, so it holds
    // some back, and the last ones come only with the end of the stream.
    tessivane::testing::MediaSpec spec;
    spec.path = tessivane::testing::TempPath("decode_bframes.mp4");
    spec.video_codec = "libx264";
    spec.video_options = {{"x264-params", "bframes=3:b-pyramid=normal"}};
    // MakeMedia reports success with an empty text. After a failure clip_ stays empty, since the
    // assertion leaves the function first.
    const std::string error = tessivane::testing::MakeMedia(spec);
    ASSERT_EQ(error, "");
    clip_ = spec.path;
  }
  static std::string clip_;
};
std::string DecodeFramesTest::clip_;

// Returns a decoder ready for packets, or null when any step fails.
LockedCodecContextPtr OpenDecoder(const AVCodecParameters* parameters, AVRational time_base) {
  const AVCodec* codec = ff::avcodec_find_decoder(parameters->codec_id);
  if (!codec) return nullptr;
  LockedCodecContextPtr decoder(ff::avcodec_alloc_context3(codec));
  if (!decoder || ff::avcodec_parameters_to_context(decoder.get(), parameters) < 0) return nullptr;
  decoder->pkt_timebase = time_base;
  // Frame threading delays output by itself. With one thread, the pictures held back are due to
  // reordering alone.
  decoder->thread_count = 1;
  // Opening is serialised by the shared codec lock. The guard is declared after the decoder, so on
  // the failing return the lock is released before the decoder is destroyed.
  std::lock_guard<std::mutex> lock(CodecLock());
  if (ff::avcodec_open2(decoder.get(), codec, nullptr) < 0) return nullptr;
  return decoder;
}

// The video packets of a file, in file order.
struct VideoPackets {
  InputFormatContextPtr input;
  AVStream* stream = nullptr;
  std::vector<PacketPtr> packets;
};

// A failure shows as a null stream and an empty packet list. The stream pointer points into the
// input, so it is valid only while the returned struct keeps that input.
VideoPackets ReadVideo(const std::string& path) {
  VideoPackets v;
  AVFormatContext* raw = nullptr;
  if (ff::avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return v;
  v.input.reset(raw);
  if (ff::avformat_find_stream_info(raw, nullptr) < 0) return v;
  const int index = ff::av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return v;
  v.stream = raw->streams[index];
  PacketPtr packet = PacketPtr::Alloc();
  while (ff::av_read_frame(raw, packet.get()) >= 0) {
    if (packet->stream_index == index) {
      // The list takes over the packet with its data, so the next read needs a new one. A packet
      // of another stream is only emptied and used again.
      v.packets.push_back(std::move(packet));
      packet = PacketPtr::Alloc();
    } else {
      ff::av_packet_unref(packet.get());
    }
  }
  return v;
}

// Each of the 50 packets carries one picture. The frames given while feeding and those given by
// the drain must add up to 50, and strictly rising timestamps show that none is repeated or out of
// display order.
TEST_F(DecodeFramesTest, TheDrainGivesTheFramesADecoderHeldBackAndEveryFrameComesOutOnce) {
  VideoPackets v = ReadVideo(clip_);
  ASSERT_NE(v.stream, nullptr);
  ASSERT_EQ(v.packets.size(), 50u);
  LockedCodecContextPtr decoder = OpenDecoder(v.stream->codecpar, v.stream->time_base);
  ASSERT_TRUE(decoder);
  FramePtr frame(ff::av_frame_alloc());
  std::vector<int64_t> shown;
  const auto keep = [&](AVFrame* f) {
    shown.push_back(f->best_effort_timestamp);
    return true;
  };
  int needsInput = 0, given = 0;
  for (const PacketPtr& packet : v.packets) {
    const DecodeResult r = DecodeFrames(decoder.get(), packet.get(), frame.get(), keep);
    ASSERT_EQ(r.Code, 0);
    if (r.Status == DecodeStatus::NeedsInput) {
      // The packet was accepted here, but no picture was ready yet.
      EXPECT_EQ(r.Frames, 0);
      ++needsInput;
    } else {
      ASSERT_EQ(r.Status, DecodeStatus::Frames);
      EXPECT_GT(r.Frames, 0);
      given += r.Frames;
    }
  }
  EXPECT_GT(needsInput, 0);  // the decoder did hold pictures back
  // A null packet marks the end of the stream and makes the decoder hand over what it still holds.
  const DecodeResult drained = DecodeFrames(decoder.get(), nullptr, frame.get(), keep);
  EXPECT_EQ(drained.Status, DecodeStatus::End);
  EXPECT_GT(drained.Frames, 0);
  EXPECT_EQ(given + drained.Frames, 50);
  ASSERT_EQ(shown.size(), 50u);
  for (size_t i = 1; i < shown.size(); ++i) EXPECT_GT(shown[i], shown[i - 1]) << "frame " << i;
  // The end sent a second time: nothing more, and no error.
  const DecodeResult again = DecodeFrames(decoder.get(), nullptr, frame.get(), keep);
  EXPECT_EQ(again.Status, DecodeStatus::End);
  EXPECT_EQ(again.Frames, 0);
  EXPECT_EQ(again.Code, 0);
}

// If 48 frames came out while feeding, the stopped drain gives the 49th and the next call the
// 50th. Ending at 50 shows that the stop dropped nothing and repeated nothing.
TEST_F(DecodeFramesTest, AStopInTheDrainLeavesTheRestForTheNextCall) {
  VideoPackets v = ReadVideo(clip_);
  ASSERT_EQ(v.packets.size(), 50u);
  LockedCodecContextPtr decoder = OpenDecoder(v.stream->codecpar, v.stream->time_base);
  ASSERT_TRUE(decoder);
  FramePtr frame(ff::av_frame_alloc());
  int frames = 0;
  const auto count = [&](AVFrame*) {
    ++frames;
    return true;
  };
  for (const PacketPtr& packet : v.packets) DecodeFrames(decoder.get(), packet.get(), frame.get(), count);
  const int beforeDrain = frames;
  // The callback refuses to go on after the first frame, yet that frame was delivered and is
  // counted, so Frames is 1.
  const DecodeResult stopped = DecodeFrames(decoder.get(), nullptr, frame.get(), [&](AVFrame*) {
    ++frames;
    return false;
  });
  EXPECT_EQ(stopped.Status, DecodeStatus::Stopped);
  EXPECT_EQ(stopped.Frames, 1);
  // With only one picture held back, the stopped call would take it and nothing would be left to
  // check in the next one.
  ASSERT_LT(beforeDrain + 1, 50) << "the fixture needs at least two held-back pictures";
  const DecodeResult rest = DecodeFrames(decoder.get(), nullptr, frame.get(), count);
  EXPECT_EQ(rest.Status, DecodeStatus::End);
  EXPECT_EQ(frames, 50);
}

// The sample counts follow from the block size: 400 bytes give 100 samples per channel, 3 bytes
// give none, and 40 more bytes give 10, so the total goes from 100 to 110.
TEST_F(DecodeFramesTest, ARefusedPacketIsAnErrorWithTheLibraryCodeAndTheStreamGoesOn) {
  // 16-bit stereo PCM comes in blocks of 4 bytes: a packet of 3 cannot be decoded.
  AVCodecParameters* parameters = ff::avcodec_parameters_alloc();
  parameters->codec_type = AVMEDIA_TYPE_AUDIO;
  parameters->codec_id = AV_CODEC_ID_PCM_S16LE;
  parameters->sample_rate = 8000;
  parameters->format = AV_SAMPLE_FMT_S16;
  ff::av_channel_layout_default(&parameters->ch_layout, 2);
  LockedCodecContextPtr decoder = OpenDecoder(parameters, AVRational{1, 8000});
  // The decoder context has its own copy of the parameters, so they can go before the first packet
  // is sent.
  ff::avcodec_parameters_free(&parameters);
  ASSERT_TRUE(decoder);
  FramePtr frame(ff::av_frame_alloc());
  int samples = 0;
  const auto count = [&](AVFrame* f) {
    samples += f->nb_samples;
    return true;
  };
  const auto send = [&](int size) {
    PacketPtr packet = PacketPtr::Alloc();
    EXPECT_EQ(ff::av_new_packet(packet.get(), size), 0);
    // av_new_packet leaves the payload unset, so it is filled with zeros, which is silence in
    // signed PCM.
    std::memset(packet->data, 0, static_cast<size_t>(size));
    return DecodeFrames(decoder.get(), packet.get(), frame.get(), count);
  };
  const DecodeResult good = send(400);
  EXPECT_EQ(good.Status, DecodeStatus::Frames);
  EXPECT_EQ(samples, 100);
  const DecodeResult damaged = send(3);
  EXPECT_EQ(damaged.Status, DecodeStatus::Error);
  EXPECT_EQ(damaged.Code, AVERROR_INVALIDDATA);
  EXPECT_EQ(damaged.Frames, 0);
  const DecodeResult next = send(40);
  EXPECT_EQ(next.Status, DecodeStatus::Frames);
  EXPECT_EQ(next.Code, 0);
  EXPECT_EQ(samples, 110);
  // The refused packet does not spoil the drain either: it still finishes with End.
  EXPECT_EQ(DecodeFrames(decoder.get(), nullptr, frame.get(), count).Status, DecodeStatus::End);
}

}  // namespace
}  // namespace tessivane
