// A preset in the job record: embedded whole, written and read back with the record, and the
// output record it makes from the source's picture (size within the limits, aspect, even sides,
// capped rate, the option lines).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jobs/JobJson.h"
#include "jobs/JobRecord.h"
#include "presets/Preset.h"

namespace tessivane::jobs {
namespace {

presets::TPreset SamplePreset() {
  return presets::PresetFromText(R"({"version": 1, "name": "H.264 test", "container": "mp4", "extension": "mp4",
    "video": {"encoder": "libx264", "quality": 21.5, "speed": "fast", "profile": "high", "level": "4.1",
              "pixel_format": "yuv420p", "max_width": 1920, "max_height": 1080, "max_frame_rate": 30,
              "keyframe_interval": 120, "tag": "avc1", "options": {"tune": "film"}},
    "audio": {"encoder": "aac", "bitrate": 160000, "channels": 2, "sample_rate": 48000},
    "muxer_options": {"movflags": "+faststart"}})",
                                 "sample.json");
}

TEST(PresetJob, TheRecordCarriesThePresetWholeThroughItsJson) {
  const presets::TPreset preset = SamplePreset();
  TBatchChoices choices;
  choices.Preset = &preset;
  TSourceFacts facts;
  facts.Probed = true;
  facts.Width = 1920;
  facts.Height = 1080;
  facts.DisplayAspect = 16.0 / 9.0;
  facts.FrameRateNum = 60000;
  facts.FrameRateDen = 1001;
  const TJobRecord job = BuildJobRecord(7, "/in/clip.mov", facts, "/out/clip.mp4", choices);
  ASSERT_TRUE(job.Preset.has_value());
  EXPECT_EQ(*job.Preset, preset);
  EXPECT_EQ(job.Format, "");
  const TJobRecord back = JobRecordFromText(JobRecordText(job));
  EXPECT_EQ(back, job);
  // A broken preset inside a record is refused with the record's field named.
  std::string text = JobRecordText(job);
  const auto at = text.find("\"libx264\"");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 9, "42");
  try {
    JobRecordFromText(text);
    ADD_FAILURE() << "accepted";
  } catch (const TJobRecordError& e) {
    EXPECT_EQ(std::string(e.what()),
              "job record: field 'preset': the record's preset: field 'video.encoder': must be a text");
  }

  const TOutputOptions out = TaskOutputOptions(job);
  EXPECT_EQ(out.FileFormat, "mp4");
  EXPECT_EQ(out.VideoCodec, "libx264");
  EXPECT_EQ(out.FrameSize, "1920x1080");
  EXPECT_EQ(out.FrameRate, "30");  // 59.94 capped
  EXPECT_EQ(out.VideoSyncMethod, -1);  // the cap: pictures dropped to the new rate
  EXPECT_EQ(out.GopSize, 120);
  EXPECT_EQ(out.VideoTag, "avc1");
  EXPECT_EQ(out.AudioCodec, "aac");
  EXPECT_EQ(out.AudioBitrate, 160000);
  EXPECT_EQ(out.AudioChannels, 2);
  EXPECT_EQ(out.AudioSampleRate, 48000);
  EXPECT_TRUE(out.DisableSubtitle);
  // A rate under the cap is the source's, every picture at its own time (a variable rate kept).
  TJobRecord slower = job;
  slower.Facts.FrameRateNum = 25;
  slower.Facts.FrameRateDen = 1;
  const TOutputOptions slower_out = TaskOutputOptions(slower);
  EXPECT_EQ(slower_out.FrameRate, "");
  EXPECT_EQ(slower_out.VideoSyncMethod, 2);
  // A phone's upright clip: a 1280x720 picture shown turned a quarter. The engine turns it
  // before it scales, so the size is the upright picture's (within the same limits); a half turn
  // keeps the sides.
  struct Turn {
    int rotation;
    const char* size;
  };
  for (const Turn& t : {Turn{90, "720x1280"}, Turn{270, "720x1280"}, Turn{180, "1280x720"}, Turn{0, "1280x720"}}) {
    TJobRecord turned = job;
    turned.Facts.Width = 1280;
    turned.Facts.Height = 720;
    turned.Facts.Rotation = t.rotation;
    turned.Preset->Video->MaxHeight = 1920;
    EXPECT_EQ(TaskOutputOptions(turned).FrameSize, t.size) << t.rotation;
    EXPECT_EQ(JobRecordFromText(JobRecordText(turned)), turned) << "the turn travels with the record";
  }
  EXPECT_EQ(out.ExtraOptions,
            "pix_fmt=yuv420p\ncrf=21.5\npreset=fast\nprofile=high\nlevel=41\ntune=film\nmovflags=+faststart\n");
}

TEST(PresetJob, ThePictureKeepsItsAspectNeverGrowsAndStaysEven) {
  struct Case {
    int max_w, max_h, w, h;
    double aspect;
    int out_w, out_h;
  };
  const std::vector<Case> cases = {
      {1920, 1080, 1920, 1080, 16.0 / 9, 1920, 1080},  // fits
      {1920, 1080, 3840, 2160, 16.0 / 9, 1920, 1080},  // 4K down to 1080p
      {1920, 1080, 1080, 1920, 9.0 / 16, 1080, 1920},  // upright phone: the long side limited
      {1280, 720, 1080, 1920, 9.0 / 16, 720, 1280},
      {1280, 720, 320, 240, 4.0 / 3, 320, 240},        // never upscaled
      {0, 0, 321, 241, 321.0 / 241, 320, 240},         // odd sides lose their last line
      {1280, 720, 720, 576, 16.0 / 9, 720, 576},       // anamorphic DVD: storage kept, aspect set
      {1280, 720, 1440, 1080, 16.0 / 9, 960, 720},     // anamorphic HDV scaled on its storage size
      {1920, 1080, 1998, 1080, 1.85, 1920, 1038},      // the wider side limits
  };
  for (const Case& c : cases) {
    presets::TVideoSettings video;
    video.Encoder = "libx264";
    video.MaxWidth = c.max_w;
    video.MaxHeight = c.max_h;
    const auto [w, h] = presets::OutputPictureSize(video, {c.w, c.h, c.aspect, 25, 1});
    EXPECT_EQ(w, c.out_w) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.out_h) << c.w << "x" << c.h;
  }
}

}  // namespace
}  // namespace tessivane::jobs
