// tessivane-cli convert --copy-compatible: a stream that already is what the format asks for is
// copied packet for packet; a mismatch of any one condition encodes it as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "medialib/MediaLib.h"
#include "medialib/Owners.h"
#include "support/FieldCorpus.h"
#include "support/Fixtures.h"

namespace {

namespace fs = std::filesystem;
using tessivane::InputFormatContextPtr;
using tessivane::testing::MediaSpec;
using tessivane::testing::ReadPackets;

// Runs the command-line converter as a separate program on small clips and compares the packets of
// source and result, so a copy is proved by identical packets and not only by what the program
// prints. Every test works in its own scratch directory: SetUp empties it, Make generates a source
// into it, and Convert or Run writes into its "out" subdirectory. Tests then read the output back
// to check that it still decodes. Where the format settings cannot express a condition, or the
// engine's own log is wanted, the tests call the "engine" subcommand through a shell instead.
class CopyCompatibleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tessivane::testing::RequireLibraries(); }

  void SetUp() override {
    dir_ = tessivane::testing::TempPath(std::string("copy-") +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Files left by an earlier run would otherwise survive here, and a stale output could be
    // mistaken for a fresh one.
    fs::remove_all(dir_);
    fs::create_directories(dir_ + "/out");
  }

  // Takes the spec by value, so setting the path leaves the caller's copy alone. MakeMedia reports
  // failure as a non-empty string. The check is an EXPECT because gtest's ASSERT macros return
  // without a value and cannot be used in a function that returns a string; after a failure the
  // path is still returned.
  std::string Make(MediaSpec spec, const std::string& name) {
    spec.path = dir_ + "/" + name;
    EXPECT_EQ(tessivane::testing::MakeMedia(spec), "") << name;
    return spec.path;
  }

  // A phone-like clip: 720p H.264 at 30 fps, 1 Mbit/s, with AAC 44100 Hz stereo at 96 kbit/s.
  MediaSpec PhoneSpec() const {
    // Sample rate and channel count are not set here, so the 44100 Hz stereo comes from
    // MediaSpec's defaults. Changing those defaults would shift which audio settings count as a
    // match.
    MediaSpec spec;
    spec.video_codec = "libx264";
    spec.width = 1280;
    spec.height = 720;
    spec.fps_num = 30;
    spec.video_bitrate = 1000000;
    spec.video_options = {{"preset", "ultrafast"}};
    spec.audio_codec = "aac";
    spec.audio_bitrate = 96000;
    spec.duration_s = 1.0;
    return spec;
  }

  using Result = tessivane::testing::ConvertRun;
  Result Run(const std::vector<std::string>& args) { return tessivane::testing::RunConvert(args, dir_); }
  // Each entry of sets is a "Name=Value" pair and gets its own --set flag, with the source as the
  // last argument. --overwrite matters because some tests convert the same source several times
  // into the same directory.
  Result Convert(const std::string& format, const std::string& source, const std::vector<std::string>& sets) {
    std::vector<std::string> args = {"-f", format, "-o", dir_ + "/out", "--overwrite", "--copy-compatible"};
    for (const auto& set : sets) args.insert(args.end(), {"--set", set});
    args.push_back(source);
    return Run(args);
  }

  std::string dir_;
};

constexpr const char* kMp4 = "MP4 - MPEG4 Video (*.mp4)";

TEST_F(CopyCompatibleTest, PhoneClipVideoIsCopiedPacketForPacket) {
  const std::string source = Make(PhoneSpec(), "phone.mp4");
  // The wanted 2500 Kbps lies above the source's 1000 kbit/s, and the video is still copied: the
  // setting need not equal the source's rate. Asking for 48000 Hz against 44100 Hz makes the audio
  // a mismatch, which shows that each stream is decided separately.
  const Result r = Convert(kMp4, source, {"Video Codec=H264", "Video Bitrate=2500 Kbps", "Sampling Rate=48000 Hz"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("(video copied, audio encoded)"), std::string::npos) << r.out;
  const auto in = ReadPackets(source, "video");
  const auto out = ReadPackets(r.output, "video");
  // One second at 30 fps gives about 30 packets. The lower bound keeps the comparison below from
  // passing on an empty or truncated read, and the size check after it keeps the indexing in
  // range.
  ASSERT_GT(in.size(), 20u);
  ASSERT_EQ(out.size(), in.size());
  for (std::size_t i = 0; i < in.size(); ++i) ASSERT_TRUE(in[i] == out[i]) << "packet " << i << " differs";
  // The file plays: every frame decodes, at the source's size and rate.
  const auto facts = tessivane::testing::ReadBack(r.output);
  ASSERT_TRUE(facts.ok) << facts.error;
  ASSERT_NE(facts.Video(), nullptr);
  EXPECT_EQ(facts.Video()->decode_errors, 0);
  EXPECT_EQ(facts.Video()->frames_or_samples, static_cast<int64_t>(in.size()));
  EXPECT_EQ(facts.Video()->width, 1280);
  EXPECT_NEAR(facts.Video()->fps, 30.0, 0.01);
  ASSERT_NE(facts.Audio(), nullptr);
  EXPECT_EQ(facts.Audio()->sample_rate, 48000);
}

// A phone records at a constant 30 fps, but the steps into its last frames are uneven, so the
// container's average rate is about 30.12. The rate its timestamps keep is 30: the clip is
// copied where codec, size and bit rate fit. A clip whose last 40 % of frames come at 15 fps
// keeps no one rate and is encoded.
TEST_F(CopyCompatibleTest, PhoneClipWithUnevenLastTimestampsIsCopied) {
  struct Case {
    const char* what;
    int ticks_per_second;
    // Durations of the clip's final frame steps, in ticks of ticks_per_second.
    std::vector<int64_t> last_steps;
    bool copied;
  };
  // At 1/600 a regular 30 fps step is 20 ticks, so 18 + 18 + 19 = 55 falls 5 ticks short of 60;
  // over 60 frames that gives 60 / (1195 / 600), about 30.13 fps. At 1/90000 a regular step is
  // 3000 ticks. The last case needs the parentheses: they make 24 steps of 40 ticks, 15 fps each,
  // while braces would make a list of just 24 and 40.
  const std::vector<Case> cases = {
      {"1/600", 600, {18, 18, 19}, true},
      {"1/90000", 90000, {2800, 2750, 2733}, true},
      {"variable", 600, std::vector<int64_t>(24, 40), false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string source = dir_ + "/phone" + std::to_string(n++) + ".mp4";
    ASSERT_EQ(tessivane::testing::MakePhoneClip(source, c.ticks_per_second, c.last_steps), "");
    {
      // The fixture has the shape of the phone's file.
      AVFormatContext* raw = nullptr;
      ASSERT_EQ(ff::avformat_open_input(&raw, source.c_str(), nullptr, nullptr), 0);
      // Takes over the opened context, so it is released at the end of this inner block, before
      // the converter runs, even if a later ASSERT leaves the test early.
      const InputFormatContextPtr input(raw);
      ASSERT_GE(ff::avformat_find_stream_info(raw, nullptr), 0);
      const AVStream* video = raw->streams[0];
      ASSERT_EQ(video->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
      // The uneven steps are counted in these ticks, so a muxer that picked another time base
      // would make the case test something else.
      EXPECT_EQ(video->time_base.den, c.ticks_per_second);
      if (c.copied) {
        EXPECT_NEAR(av_q2d(video->avg_frame_rate), 30.12, 0.03);
      } else {
        EXPECT_LT(av_q2d(video->avg_frame_rate), 25.0);
      }
    }
    const Result r = Convert(kMp4, source, {"Video Codec=H264", "Video Bitrate=2500 Kbps", "Sampling Rate=48000 Hz"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.copied ? "(video copied" : "(video encoded"), std::string::npos) << r.out;
    const auto in = ReadPackets(source, "video");
    const auto out = ReadPackets(r.output, "video");
    ASSERT_GT(in.size(), 40u);
    // Checks both directions: a copied case must match packet for packet, and an encoded one must
    // differ.
    EXPECT_EQ(in == out, c.copied);
    const auto facts = tessivane::testing::ReadBack(r.output);
    ASSERT_TRUE(facts.ok) << facts.error;
    ASSERT_NE(facts.Video(), nullptr);
    EXPECT_EQ(facts.Video()->decode_errors, 0);
    EXPECT_GT(facts.Video()->frames_or_samples, 40);
    // The engine's own word for it: a misfit of the frame rate and of nothing else.
    const std::string engine = std::string(TESSIVANE_CLI_PATH) + " engine -i " + tessivane::testing::ShellQuote(source) +
                               " -vcodec libx264 -b 2500000 -an -copy_compatible " +
                               tessivane::testing::ShellQuote(dir_ + "/out/engine.mp4") + " 2>&1";
    // The engine's messages are searched below, so stderr is merged into the captured output. With
    // -an only the video stream is judged, and the closing bracket right after "frame rate" in the
    // expected text rules out further reasons.
    const auto log = tessivane::testing::RunShell(engine);
    ASSERT_EQ(log.status, 0) << log.out;
    EXPECT_NE(log.out.find(c.copied ? "Stream #0.0 fits as it is: copied" : "Stream #0.0 is encoded, not copied (frame rate)"),
              std::string::npos)
        << log.out;
    if (c.copied) {
      EXPECT_EQ(facts.Video()->frames_or_samples, static_cast<int64_t>(in.size()));
      EXPECT_NEAR(facts.Video()->duration_s, 2.0, 0.1);
      // The output must report the steady 30 fps, not the average of about 30.12 seen in the
      // source.
      EXPECT_NEAR(facts.Video()->fps, 30.0, 0.01);
    }
  }
}

TEST_F(CopyCompatibleTest, AnyMismatchEncodes) {
  const std::string source = Make(PhoneSpec(), "phone.mp4");
  struct Case {
    const char* what;
    std::string source;
    std::vector<std::string> sets;
  };
  // Each case breaks one condition and leaves the others fitting. In the last one 768 Kbps is
  // below the source's 1000 kbit/s, whereas the 2500 Kbps of the other cases is above it.
  const std::vector<Case> cases = {
      {"codec", source, {"Video Codec=MPEG4", "Video Bitrate=2500 Kbps"}},
      {"size", source, {"Video Codec=H264", "Video Bitrate=2500 Kbps", "Video Size=640 x 480"}},
      {"bit rate", source, {"Video Codec=H264", "Video Bitrate=768 Kbps"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = Convert(kMp4, c.source, c.sets);
    ASSERT_EQ(r.status, 0) << r.out;
    // The text stops after "audio" because these cases set no audio options and leave that verdict
    // open.
    EXPECT_NE(r.out.find("(video encoded, audio"), std::string::npos) << r.out;
    EXPECT_FALSE(ReadPackets(c.source, "video") == ReadPackets(r.output, "video"));
    const auto facts = tessivane::testing::ReadBack(r.output);
    ASSERT_NE(facts.Video(), nullptr);
    EXPECT_GT(facts.Video()->frames_or_samples, 20);
  }
  // Rate and pixel format follow the source in the formats; the engine's options set them. The
  // same command with the source's own values copies.
  const std::string output = dir_ + "/out/engine.mp4";
  const std::string engine = std::string(TESSIVANE_CLI_PATH) + " engine -i " + tessivane::testing::ShellQuote(source);
  const std::string tail =
      " -vcodec libx264 -b 2500000 -an -copy_compatible " + tessivane::testing::ShellQuote(output) + " 2>/dev/null";
  // The options start with a space because they are joined directly between engine and tail. The
  // third pair is the control: it shows that giving -r and -pix_fmt does not by itself force
  // encoding, only values that differ from the source.
  const std::vector<std::pair<std::string, bool>> engine_cases = {
      {" -r 25", false}, {" -pix_fmt yuv444p", false}, {" -r 30 -pix_fmt yuv420p", true}};
  for (const auto& [options, copied] : engine_cases) {
    SCOPED_TRACE(options);
    ASSERT_EQ(tessivane::testing::RunShell(engine + options + tail).status, 0);
    EXPECT_EQ(ReadPackets(source, "video") == ReadPackets(output, "video"), copied);
    EXPECT_GT(tessivane::testing::ReadBack(output).Video()->frames_or_samples, 20);
  }
}

TEST_F(CopyCompatibleTest, AudioOnlyFormatsCopyMatchingAudio) {
  struct Case {
    const char* what;
    // The extension decides the source's container, which is how the last case gets AAC in ADTS
    // rather than in M4A.
    std::string codec, extension, format;
    std::vector<std::string> sets;
    int64_t bitrate;
    bool copied;
  };
  const std::vector<Case> cases = {
      {"AAC into M4A", "aac", "m4a", "M4A - Mpeg4 Audio File (*.m4a)", {"Sampling Rate=44100 Hz"}, 96000, true},
      {"MP3 into MP3",
       "libmp3lame",
       "mp3",
       "MP3 - Mpeg Layer3 Audio (*.mp3)",
       {"Sampling Rate=44100 Hz"},
       128000,
       true},
      {"sample rate", "aac", "m4a", "M4A - Mpeg4 Audio File (*.m4a)", {"Sampling Rate=48000 Hz"}, 96000, false},
      {"channels",
       "aac",
       "m4a",
       "M4A - Mpeg4 Audio File (*.m4a)",
       {"Sampling Rate=44100 Hz", "Audio Channels=Mono"},
       96000,
       false},
      {"bit rate",
       "libmp3lame",
       "mp3",
       "MP3 - Mpeg Layer3 Audio (*.mp3)",
       {"Sampling Rate=44100 Hz", "Audio Bitrate=96 Kbps"},
       128000,
       false},
      // ADTS AAC has no global header, which an M4A file must carry: encoded.
      {"container", "aac", "aac", "M4A - Mpeg4 Audio File (*.m4a)", {"Sampling Rate=44100 Hz"}, 96000, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MediaSpec spec;
    spec.audio_codec = c.codec;
    spec.audio_bitrate = c.bitrate;
    spec.duration_s = 1.0;
    // Several cases share an extension, so the counter keeps their sources, and the outputs made
    // from them, apart.
    const std::string source = Make(spec, "song" + std::to_string(n++) + "." + c.extension);
    const Result r = Convert(c.format, source, c.sets);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.copied ? "(audio copied)" : "(audio encoded)"), std::string::npos) << r.out;
    const auto in = ReadPackets(source, "audio");
    const auto out = ReadPackets(r.output, "audio");
    EXPECT_EQ(in == out, c.copied);
    const auto facts = tessivane::testing::ReadBack(r.output);
    ASSERT_NE(facts.Audio(), nullptr);
    EXPECT_EQ(facts.Audio()->decode_errors, 0);
    // One second holds about 44100 samples, or 48000 after the resampled case; the bound leaves
    // some room for codec framing.
    EXPECT_GT(facts.Audio()->frames_or_samples, 40000);
  }
}

TEST_F(CopyCompatibleTest, JsonDoneEventListsTheStreams) {
  const std::string source = Make(PhoneSpec(), "phone.mp4");
  // Calls Run directly because Convert does not pass --json. The expected text is matched
  // literally, so the order of streams, the key order and the spacing are all part of what is
  // checked.
  const Result r = Run({"-f", kMp4, "-o", dir_ + "/out", "--copy-compatible", "--json", "--set", "Video Codec=H264",
                        "--set", "Video Bitrate=2500 Kbps", "--set", "Sampling Rate=48000 Hz", source});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(R"("streams": [{"kind": "video", "action": "copied"}, {"kind": "audio", "action": "encoded"}])"),
            std::string::npos)
      << r.out;
}

// A copied stream keeps its source's display matrix: the pictures are the source's own, so a
// phone clip held upright still shows upright.
TEST_F(CopyCompatibleTest, CopiedVideoKeepsItsRotation) {
  const std::string source = tessivane::testing::FieldFixturePath("phone_portrait.mp4");
  const std::string output = dir_ + "/out/portrait.mp4";
  // Asks for a plain stream copy with -vcodec copy, so the result does not depend on the
  // compatibility decision.
  const std::string command = std::string(TESSIVANE_CLI_PATH) + " engine -i " + tessivane::testing::ShellQuote(source) +
                              " -vcodec copy -an " + tessivane::testing::ShellQuote(output) + " 2>/dev/null";
  ASSERT_EQ(tessivane::testing::RunShell(command).status, 0);
  EXPECT_TRUE(ReadPackets(source, "video") == ReadPackets(output, "video"));
  AVFormatContext* raw = nullptr;
  ASSERT_EQ(ff::avformat_open_input(&raw, output.c_str(), nullptr, nullptr), 0);
  const InputFormatContextPtr input(raw);
  ASSERT_GE(ff::avformat_find_stream_info(raw, nullptr), 0);
  size_t size = 0;
  // The matrix belongs to the stream, so it is valid only while input is open and must not be
  // freed here.
  const auto* matrix =
      reinterpret_cast<const int32_t*>(ff::av_stream_get_side_data(raw->streams[0], AV_PKT_DATA_DISPLAYMATRIX, &size));
  ASSERT_NE(matrix, nullptr) << "the rotation was lost";
  // Nine 32-bit integers make 36 bytes; this and the null check must pass before the elements are
  // read.
  ASSERT_EQ(size, 36u);
  // Turned a quarter: the matrix's first column is (cos, sin) = (0, +-1) in 16.16 fixed point.
  EXPECT_EQ(matrix[0], 0);
  // 1 << 16 is 1.0 in this format, and taking the absolute value accepts a quarter turn in either
  // direction.
  EXPECT_EQ(std::abs(matrix[1]), 1 << 16);
}

}  // namespace
