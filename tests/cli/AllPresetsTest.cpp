// Every offered output format, converted by the real tessivane-cli from a small video+audio clip,
// gives a file that reads back with the container, streams, codecs, sizes and rates the job asks
// for, the source's duration and no decode errors. Plus a few non-default choices that stress the
// encoders (largest sizes, highest bit rates, mono, low and high sample rates).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "FormatQueries.h"
#include "support/Fixtures.h"

namespace {

namespace fs = std::filesystem;
using tessivane::testing::CliProcess;
using tessivane::testing::CodecOfEncoder;
using tessivane::testing::DemuxerOfExtension;
using tessivane::testing::JobOptions;
using tessivane::testing::OfferedFormats;
using tessivane::testing::FixturePath;
using tessivane::testing::MediaFacts;
using tessivane::testing::ReadBack;
using tessivane::testing::StreamFacts;

constexpr double kSourceSeconds = 2.0;
constexpr double kSourceFps = 25.0;
constexpr int kSourceWidth = 320, kSourceHeight = 240, kSourceChannels = 2;

struct Case {
  std::string format;
  std::vector<std::string> sets;  // --set COMBO=ITEM choices
  std::string label;
  int encoder_rate = 0;  // the sample rate written when the encoder cannot run at the chosen one
};

// One case on its way: its own output folder and the running convert command.
struct Running {
  Case c;
  std::string dir;
  std::unique_ptr<CliProcess> process;
};

std::string OutputFile(const std::string& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) return e.path().string();
  }
  return "";
}

// Checks the converted file of `c` against the options its job reports.
void CheckOutput(const Case& c, const std::string& path) {
  SCOPED_TRACE(c.label + " -> " + path);
  auto opt = JobOptions(c.format, c.sets);
  ASSERT_FALSE(opt.empty());
  const MediaFacts facts = ReadBack(path);
  ASSERT_TRUE(facts.ok) << facts.error;
  EXPECT_EQ(facts.format, DemuxerOfExtension(fs::path(path).extension().string()));

  const bool audio_only = opt["DisableVideo"] == "true";
  const StreamFacts* video = facts.Video();
  double frame_s = 1.0 / kSourceFps;
  if (audio_only) {
    EXPECT_EQ(video, nullptr) << "an audio format wrote a video stream";
  } else {
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->codec, CodecOfEncoder(opt["VideoCodec"]));
    int w = kSourceWidth, h = kSourceHeight;
    if (opt.count("FrameSize")) {
      ASSERT_EQ(std::sscanf(opt["FrameSize"].c_str(), "%dx%d", &w, &h), 2);
    }
    EXPECT_EQ(video->width, w);
    EXPECT_EQ(video->height, h);
    EXPECT_EQ(video->decode_errors, 0);
    ASSERT_GT(video->fps, 0);
    // No job carries the frame-rate list's choice, so the output keeps the source's rate.
    if (!opt.count("FrameRate")) {
      EXPECT_NEAR(video->fps, kSourceFps, 0.01);
    }
    frame_s = 1.0 / video->fps;
    EXPECT_NEAR(double(video->frames_or_samples), kSourceSeconds * video->fps, 1.0);
    // AVI cannot store the MP3 encoder's priming, so the audio starts at zero and the muxer moves
    // the video later by that much, rounded up to whole frames (empty frames at the start): A/V
    // stay in step, the video track gets longer by those frames.
    double lead_s = 0;
    const StreamFacts* a = facts.Audio();
    if (fs::path(path).extension() == ".avi" && a && a->codec == "mp3" && a->sample_rate > 0) {
      lead_s = std::ceil(1152.0 / a->sample_rate / frame_s) * frame_s;
    }
    EXPECT_GE(video->duration_s, kSourceSeconds - frame_s - 1e-3) << video->frames_or_samples << " frames";
    EXPECT_LE(video->duration_s, kSourceSeconds + frame_s + lead_s + 1e-3) << video->frames_or_samples << " frames";
  }

  const StreamFacts* audio = facts.Audio();
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->codec, CodecOfEncoder(opt["AudioCodec"]));
  EXPECT_EQ(audio->sample_rate, c.encoder_rate ? c.encoder_rate : std::stoi(opt["AudioSampleRate"]));
  const int channels = opt.count("AudioChannels") ? std::stoi(opt["AudioChannels"]) : kSourceChannels;
  EXPECT_EQ(audio->channels, channels);
  EXPECT_EQ(audio->decode_errors, 0);
  const double seconds = audio->sample_rate > 0 ? double(audio->frames_or_samples) / audio->sample_rate : 0;
  // The last codec frame is padded to full length (MP4 keeps that padding too). MP3 in AVI and raw
  // ADTS AAC have no field for the encoder's delay either, so their decoders also hand out the
  // priming samples: up to three codec frames more there, never fewer samples.
  const std::string ext = fs::path(path).extension().string();
  const bool keeps_priming = (ext == ".avi" && audio->codec == "mp3") || ext == ".aac";
  static const std::map<std::string, int> frame_samples = {
      {"aac", 1024}, {"mp3", 1152}, {"amr_nb", 160}, {"wmav2", 2048}, {"pcm_s16le", 0}};
  const int codec_frame = frame_samples.count(audio->codec) ? frame_samples.at(audio->codec) : 0;
  const double padding_s =
      audio->sample_rate > 0 ? (keeps_priming ? 3 : 1) * double(codec_frame) / audio->sample_rate : 0;
  EXPECT_GE(seconds, kSourceSeconds - frame_s - 1e-3) << audio->frames_or_samples << " samples decoded";
  EXPECT_LE(seconds, kSourceSeconds + frame_s + padding_s + 1e-3) << audio->frames_or_samples << " samples decoded";
}

// Runs every case (its own convert command, up to `parallel` at once) and checks each output.
void RunCases(const std::vector<Case>& cases, std::size_t parallel) {
  const std::string source = FixturePath("h264_aac.mp4");
  std::vector<Running> done;
  std::vector<Running> running;
  auto finish = [&](Running& r) {
    const int status = r.process->Wait();
    EXPECT_EQ(status, 0) << r.c.label << "\n" << r.process->Out() << r.process->Err();
    if (status == 0) CheckOutput(r.c, OutputFile(r.dir + "/out"));
  };
  static int n = 0;  // output folders stay unique across the tests of this process
  for (const auto& c : cases) {
    if (running.size() == parallel) {
      finish(running.front());
      running.erase(running.begin());
    }
    Running r{c, tessivane::testing::TempPath("preset" + std::to_string(n++)), nullptr};
    fs::create_directories(r.dir + "/out");
    std::vector<std::string> args = {"convert", "-f", c.format, "-o", r.dir + "/out", "--threads", "1"};
    for (const auto& s : c.sets) {
      args.push_back("--set");
      args.push_back(s);
    }
    args.push_back(source);
    r.process = std::make_unique<CliProcess>(args, r.dir + "/stdout", r.dir + "/stderr");
    running.push_back(std::move(r));
  }
  for (auto& r : running) finish(r);
}

class AllPresets : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tessivane::testing::RequireLibraries(); }
};

TEST_F(AllPresets, EveryOfferedFormatWithItsDefaultsPlays) {
  const auto formats = OfferedFormats();
  ASSERT_EQ(formats.size(), 27u);
  std::vector<Case> cases;
  for (const auto& f : formats) cases.push_back({f, {}, f});
  RunCases(cases, 8);
}

// Choices at the edges of the lists, where encoders refuse settings or muxers mis-time streams.
TEST_F(AllPresets, EdgeChoicesPlay) {
  const std::vector<Case> cases = {
      {"iPhone (*.mp4)",
       {"Video Bitrate=2500 Kbps", "Audio Bitrate=320 Kbps", "Sampling Rate=48000 Hz"},
       "iPhone highest rates"},
      {"iPhone (*.mp4)",
       {"Audio Channels=Mono", "Sampling Rate=8000 Hz", "Audio Bitrate=32 Kbps"},
       "iPhone mono 8 kHz"},
      {"Apple TV H264 (1280 x 720) (*.mp4)",
       {"Video Bitrate=7000 Kbps", "Audio Bitrate=320 Kbps", "Audio Channels=Mono"},
       "Apple TV 720p highest rates mono"},
      {"3GP - Mobile Video Format (*.3gp)",
       {"Video Size=352 x 288 (CIF)", "Video Bitrate=512 Kbps", "Audio Bitrate=12200 bps"},
       "3GP largest size and rates"},
      {"3GP - Mobile Video Format (*.3gp)", {"Video Codec=H263", "Audio Codec=mpeg4aac"}, "3GP H.263"},
      // The mobile formats always encode AMR-NB, which runs only at 8000 Hz, yet offer "16000 bps".
      {"3GP - Mobile Video Format (*.3gp)", {"Sampling Rate=16000 bps"}, "3GP AMR-NB at 16000 Hz", 8000},
      {"3G2 - Mobile Video Format (*.3g2)", {"Video Codec=H264"}, "3G2 H.264"},
      // The frame-rate choice does not reach the job (see CheckOutput).
      {"3G2 - Mobile Video Format (*.3g2)", {"Video Framerate=14.985 fps"}, "3G2 14.985 fps"},
      {"MP4 - MPEG4 Video (*.mp4)", {"Video Framerate=29.97 fps", "Video Size=720 x 480"}, "MP4 29.97 fps 720x480"},
      {"AVI - XviD Video (*.avi)",
       {"Video Size=720 x 576", "Video Bitrate=2500 Kbps", "Audio Bitrate=320 Kbps", "Sampling Rate=22050 Hz"},
       "XviD largest size, 22050 Hz"},
      {"AVI - Audio Video Interleave (*.avi)", {"Audio Channels=Mono", "Sampling Rate=8000 Hz"}, "AVI PCM mono 8 kHz"},
      {"WMV - Windows Media Video (*.wmv)",
       {"Video Size=720 x 576", "Video Bitrate=2500 Kbps", "Audio Bitrate=320 Kbps"},
       "WMV largest size and rates"},
      {"WMV - Windows Media Video (*.wmv)", {"Audio Channels=Mono", "Sampling Rate=22050 Hz"}, "WMV mono 22050 Hz"},
      {"MP3 - Mpeg Layer3 Audio (*.mp3)", {"Audio Bitrate=320 Kbps", "Sampling Rate=22050 Hz"}, "MP3 320k 22050 Hz"},
      {"MP3 - Mpeg Layer3 Audio (*.mp3)", {"Audio Channels=Mono", "Sampling Rate=8000 Hz"}, "MP3 mono 8 kHz"},
      {"AAC - Advance Audio Coding (*.aac)", {"Audio Channels=Mono", "Sampling Rate=8000 Hz"}, "AAC mono 8 kHz"},
      {"AAC - Advance Audio Coding (*.aac)", {"Sampling Rate=96000 Hz"}, "AAC 96 kHz"},
      // MP3 stops at 48000 Hz: the encoder's nearest rate is used.
      {"MP3 - Mpeg Layer3 Audio (*.mp3)", {"Sampling Rate=96000 Hz"}, "MP3 96 kHz", 48000},
      {"MP3 - Mpeg Layer3 Audio (*.mp3)", {"Sampling Rate=54000 Hz"}, "MP3 54 kHz", 48000},
      {"WAV - Waveform Audio (*.wav)", {"Sampling Rate=54000 Hz"}, "WAV 54 kHz"},
      {"M4A - Mpeg4 Audio File (*.m4a)", {"Audio Bitrate=320 Kbps", "Sampling Rate=22050 Hz"}, "M4A 320k 22050 Hz"},
      {"WAV - Waveform Audio (*.wav)", {"Audio Channels=Mono", "Sampling Rate=8000  Hz"}, "WAV mono 8 kHz"},
      {"MOV - QuickTime Video (*.mov)",
       {"Video Size=720 x 576", "Video Bitrate=2500 Kbps", "Sampling Rate=48000 Hz"},
       "MOV largest size, 48000 Hz"},
  };
  RunCases(cases, 8);
}

}  // namespace
