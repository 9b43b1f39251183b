// Target presets: norm choice (given, detected from the frame rate or the inputs, fallback), the
// values each preset sets, and the values it leaves alone.
#include <gtest/gtest.h>

#include "engine/CustomFFmpeg.h"
#include "engine/EngineTestSupport.h"

namespace tessivane::testing {
namespace {

// Applies target presets to an engine and reads back what they changed: public fields such as r,
// ac and aspect, plus the codec and format option contexts. These helpers read the option
// contexts, so the tests need no opened encoder. With the norm "auto" the engine needs a rate
// first, from an opened fixture or an assigned r; tests that name the norm skip that step.
// LoggedEngine gathers the log lines, which show whether a detected norm was announced.
int GopSize(const TCustomFFmpeg& e) { return e.Contexts.CodecOptionContexts[AVMEDIA_TYPE_VIDEO]->gop_size; }
int64_t VideoBitRate(const TCustomFFmpeg& e) { return e.Contexts.CodecOptionContexts[AVMEDIA_TYPE_VIDEO]->bit_rate; }
int64_t AudioBitRate(const TCustomFFmpeg& e) { return e.Contexts.CodecOptionContexts[AVMEDIA_TYPE_AUDIO]->bit_rate; }

struct Detection {
  const char* input;  // opened first (its rate becomes r)
  const char* type;
  const char* fallback;
  int width, height;
  // Expected in r after the preset, not the input's own rate: the 15 fps file ends at 25/1,
  // 24000/1001 or 30000/1001, depending on the fallback.
  AVRational rate;
  int gop;
  // Norm name as it appears in the message; the "film" fallback is announced as NTSC, though its
  // rate is 24000/1001.
  const char* logged;
};

class TargetDetection : public ::testing::TestWithParam<Detection> {};

TEST_P(TargetDetection, NormFromTheInputOrTheFallback) {
  const Detection& c = GetParam();
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  ASSERT_TRUE(e.OpenInputFile(FixturePath(c.input))) << e.LastErrorText;
  e.ApplyTarget(c.type, "auto", c.fallback);
  EXPECT_EQ(e.FrameWidth, c.width);
  EXPECT_EQ(e.FrameHeight, c.height);
  // Compares the values of the fractions, so an unreduced 50/2 would also match 25/1.
  EXPECT_EQ(av_cmp_q(e.r, c.rate), 0) << e.r.num << "/" << e.r.den;
  EXPECT_EQ(GopSize(e), c.gop);
  EXPECT_TRUE(le.Logged(kLogInfo, std::string("Assuming ") + c.logged + " for target."));
}

// In the first two rows the fallback names the opposite norm, so a preset that skipped detection
// would fail on height, rate and message.
INSTANTIATE_TEST_SUITE_P(
    Engine, TargetDetection,
    ::testing::Values(Detection{"mpeg4_ntsc.mp4", "dvd", "pal", 720, 480, {30000, 1001}, 18, "NTSC"},
                      Detection{"h264_aac.mp4", "vcd", "ntsc", 352, 288, {25, 1}, 15, "PAL"},
                      // 15 fps: no standard rate anywhere, the fallback decides
                      Detection{"h263_amrnb.3gp", "vcd", "pal", 352, 288, {25, 1}, 15, "PAL"},
                      Detection{"h263_amrnb.3gp", "vcd", "film", 352, 240, {24000, 1001}, 18, "NTSC"},
                      Detection{"h263_amrnb.3gp", "svcd", "ntsc", 480, 480, {30000, 1001}, 18, "NTSC"}));

TEST(Target, InputStreamsDecideWhenTheRateDoesNot) {
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  ASSERT_TRUE(e.OpenInputFile(FixturePath("h264_aac.mp4")));
  // Must follow OpenInputFile, which puts the file's own rate into r. The "ntsc" fallback would
  // give 480 lines, so the 576 below can only come from looking at the input.
  e.r = AVRational{15, 1};  // a rate given later, not a standard one: the 25 fps input decides
  e.ApplyTarget("dvd", "auto", "ntsc");
  EXPECT_EQ(e.FrameHeight, 576);
  EXPECT_TRUE(le.Logged(kLogInfo, "Assuming PAL for target."));
}

TEST(Target, DvdPresetValues) {
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  // Set before the preset, which looks at the channel count already there to decide whether to
  // change it.
  e.SetOption("ac", "1");
  e.ApplyTarget("dvd", "ntsc", "pal");
  EXPECT_EQ(e.VideoCodecName, "mpeg2video");
  EXPECT_EQ(e.AudioCodecName, "ac3");
  ASSERT_NE(e.OutputFormat, nullptr);
  EXPECT_STREQ(e.OutputFormat->name, "dvd");
  EXPECT_EQ(e.FrameWidth, 720);
  EXPECT_EQ(e.FrameHeight, 480);
  EXPECT_EQ(GopSize(e), 18);
  EXPECT_EQ(VideoBitRate(e), 6000000);
  EXPECT_EQ(e.Contexts.CodecOptionContexts[AVMEDIA_TYPE_VIDEO]->rc_max_rate, 9000000);
  // In bits: 1835008 / 8 is 229376 bytes, or 224 KiB.
  EXPECT_EQ(e.Contexts.CodecOptionContexts[AVMEDIA_TYPE_VIDEO]->rc_buffer_size, 1835008);
  EXPECT_EQ(e.Contexts.FormatOptionContext->packet_size, 2048u);
  EXPECT_EQ(AudioBitRate(e), 448000);
  EXPECT_EQ(e.ar, 48000);
  EXPECT_EQ(e.ac, 2);  // mono becomes stereo
  EXPECT_NEAR(e.aspect, 16.0 / 9.0, 1e-4);
  EXPECT_TRUE(le.lines.empty());  // a given norm is not announced
}

TEST(Target, VcdAndSvcdValues) {
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  e.SetOption("ac", "6");
  // Neither 4:3 nor 16:9, so a preset writing its own aspect would show.
  e.SetOption("aspect", "2.35");
  e.ApplyTarget("svcd", "pal", "pal");
  EXPECT_EQ(e.VideoCodecName, "mpeg2video");
  EXPECT_EQ(e.AudioCodecName, "mp2");
  EXPECT_STREQ(e.OutputFormat->name, "svcd");
  EXPECT_EQ(e.FrameWidth, 480);
  EXPECT_EQ(e.FrameHeight, 576);
  EXPECT_EQ(VideoBitRate(e), 2040000);
  EXPECT_EQ(e.Contexts.CodecOptionContexts[AVMEDIA_TYPE_VIDEO]->rc_min_rate, 0);
  EXPECT_EQ(e.ac, 6);  // only mono is changed
  EXPECT_FLOAT_EQ(e.aspect, 2.35f);

  // Applied on top of svcd in the same engine, so leftovers matter: the minimum rate must rise
  // from 0 to the full bit rate, and six channels must drop to two.
  e.ApplyTarget("vcd", "film", "pal");
  EXPECT_EQ(e.VideoCodecName, "mpeg1video");
  EXPECT_STREQ(e.OutputFormat->name, "vcd");
  EXPECT_EQ(e.FrameWidth, 352);
  EXPECT_EQ(e.FrameHeight, 240);
  EXPECT_EQ(av_cmp_q(e.r, AVRational{24000, 1001}), 0);
  EXPECT_EQ(VideoBitRate(e), 1150000);
  EXPECT_EQ(e.Contexts.CodecOptionContexts[AVMEDIA_TYPE_VIDEO]->rc_min_rate, 1150000);
  EXPECT_EQ(e.Contexts.CodecOptionContexts[AVMEDIA_TYPE_VIDEO]->rc_buffer_size, 327680);
  EXPECT_EQ(AudioBitRate(e), 224000);
  EXPECT_EQ(e.ar, 44100);
  EXPECT_EQ(e.ac, 2);  // vcd always sets two channels
  EXPECT_FLOAT_EQ(e.muxpreload, 0.44f);
  EXPECT_EQ(e.Contexts.FormatOptionContext->packet_size, 2324u);
  EXPECT_FLOAT_EQ(e.aspect, 2.35f);  // an earlier aspect survives
}

TEST(Target, DvPixelFormatsPerNorm) {
  struct Case {
    const char* type;
    const char* norm;
    AVPixelFormat pixFmt;
    int height;
  };
  for (const Case& c : {Case{"dv50", "pal", AV_PIX_FMT_YUV422P, 576}, Case{"dv50", "ntsc", AV_PIX_FMT_YUV422P, 480},
                        Case{"dv50", "film", AV_PIX_FMT_YUV422P, 480}, Case{"dv", "pal", AV_PIX_FMT_YUV420P, 576},
                        Case{"dv", "ntsc", AV_PIX_FMT_YUV411P, 480}}) {
    // A fresh engine for each case, so that no pixel format or size carries over from the one
    // before.
    LoggedEngine le;
    le.engine.ApplyTarget(c.type, c.norm, "pal");
    EXPECT_EQ(le.engine.pix_fmt, c.pixFmt) << c.type << " " << c.norm;
    EXPECT_EQ(le.engine.FrameHeight, c.height);
    EXPECT_STREQ(le.engine.OutputFormat->name, "dv");
    EXPECT_EQ(le.engine.ar, 48000);
    // Unlike the dvd, svcd and vcd presets, this one leaves the video codec name unset.
    EXPECT_TRUE(le.engine.VideoCodecName.empty());
  }
}

TEST(Target, RefusalsAndQuietVerbosity) {
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  try {
    e.ApplyTarget("bluray", "pal", "pal");
    // Reached only if nothing was thrown; without it a preset that accepted the bad type would
    // pass unnoticed.
    ADD_FAILURE();
  } catch (const FFMpegException& ex) {
    EXPECT_STREQ(ex.what(), "Unknown target type");
  }
  try {
    // The fallback does not help here: it settles a rate that matches no norm, such as 15 fps, but
    // not a missing one.
    e.ApplyTarget("vcd", "auto", "pal");  // no rate and detection needed
    ADD_FAILURE();
  } catch (const FFMpegException& ex) {
    EXPECT_STREQ(ex.what(), "frame_rate is invalid.");
  }
  e.v = 0;
  e.r = AVRational{25, 1};
  // Detection still runs with v at 0: 25 fps selects PAL and 288 lines, where the "ntsc" fallback
  // would give 240.
  e.ApplyTarget("vcd", "auto", "ntsc");
  EXPECT_EQ(e.FrameHeight, 288);
  EXPECT_TRUE(le.lines.empty());  // announced only when v > 0
}

}  // namespace
}  // namespace tessivane::testing
