// A preset's quality target ("target": {"ssim": 0.985}): read strictly, written back, carried in
// the job record's JSON, and dropped when a command line asks for a number instead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jobs/JobJson.h"
#include "jobs/JobRecord.h"
#include "presets/Preset.h"

namespace tessivane::jobs {
namespace {

// Splices the two JSON fragments into a minimal mp4 preset without checking them, so a case can
// pass in wrong values. An empty target leaves the key out altogether instead of writing an empty
// object; the comma before it comes with the target, so the text stays valid JSON either way.
std::string PresetText(const std::string& video, const std::string& target) {
  return R"({"version": 1, "name": "T", "container": "mp4", "extension": "mp4", "video": )" + video +
         R"(, "audio": {"encoder": "aac", "bitrate": 128000})" + (target.empty() ? "" : ", \"target\": " + target) + "}";
}

TEST(PresetTarget, ReadWrittenAndCarriedByTheJobRecord) {
  const presets::TPreset preset =
      presets::PresetFromText(PresetText(R"({"encoder": "libx264", "quality": 23})", R"({"ssim": 0.985})"), "t.json");
  ASSERT_TRUE(preset.Target.has_value());
  EXPECT_EQ(*preset.Target, (presets::TQualityTarget{"ssim", 0.985}));
  // Written back and read again the same.
  const std::string text = presets::PresetText(preset);
  // Pins the written layout as well as the value: two-space indents, and 0.985 in its short form,
  // not the longer digits of the nearest double.
  EXPECT_NE(text.find("\"target\": {\n    \"ssim\": 0.985\n  }"), std::string::npos) << text;
  EXPECT_EQ(presets::PresetFromText(text, "again.json"), preset);
  // In a job record's JSON.
  TBatchChoices choices;
  // The choices hold only a pointer, so the preset has to stay alive until BuildJobRecord has run.
  choices.Preset = &preset;
  TSourceFacts facts;
  facts.Probed = true;
  facts.Width = 1280;
  facts.Height = 720;
  const TJobRecord job = BuildJobRecord(1, "/in/a.mov", facts, "/out/a.mp4", choices);
  const TJobRecord back = JobRecordFromText(JobRecordText(job));
  // An assertion that stops the test, because the next line dereferences both optionals.
  ASSERT_TRUE(back.Preset && back.Preset->Target);
  EXPECT_EQ(*back.Preset->Target, *preset.Target);

  // A target is accepted without a quality number beside it, and the metric's name is kept with
  // its value.
  const presets::TPreset psnr =
      presets::PresetFromText(PresetText(R"({"encoder": "libsvtav1"})", R"({"psnr": 41.5})"), "p.json");
  EXPECT_EQ(*psnr.Target, (presets::TQualityTarget{"psnr", 41.5}));
}

TEST(PresetTarget, WrongTargetsAreRefusedNamingTheField) {
  // Each case holds the video fragment, the target fragment and the words expected right after the
  // file name. The limits are tried with values that are refused: an ssim of 1.0, which the
  // message prints as 1, and a psnr of 5. Both metrics at once and an empty object get the same
  // message, since exactly one is wanted.
  const struct {
    std::string video, target, words;
  } cases[] = {
      {R"({"encoder": "libx264"})", R"({"ssim": 1.0})", "field 'target.ssim': 1 is out of range"},
      {R"({"encoder": "libx264"})", R"({"psnr": 5})", "field 'target.psnr': 5 is out of range"},
      {R"({"encoder": "libx264"})", R"({"ssim": 0.98, "psnr": 40})", "field 'target': give one of ssim or psnr"},
      {R"({"encoder": "libx264"})", R"({})", "field 'target': give one of ssim or psnr"},
      {R"({"encoder": "libx264"})", R"({"vmaf": 95})", "field 'target.vmaf': unknown field"},
      {R"({"encoder": "libx264"})", R"({"ssim": "high"})", "field 'target.ssim': must be a number"},
      {R"({"encoder": "libx264", "bitrate": 2000000})", R"({"ssim": 0.98})",
       "field 'target': a quality target does not go with video.bitrate"},
      {R"({"encoder": "mpeg4"})", R"({"ssim": 0.98})",
       "field 'target': a quality target needs a video encoder with a constant-quality mode"},
      {R"({"encoder": "copy"})", R"({"ssim": 0.98})",
       "field 'target': a quality target needs a video encoder with a constant-quality mode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.video + " " + c.target);
    try {
      presets::PresetFromText(PresetText(c.video, c.target), "bad.json");
      ADD_FAILURE() << "accepted";
    } catch (const presets::TPresetError& e) {
      // A substring search, so a message may go on after the expected words, but the file name
      // must stand directly before the field.
      EXPECT_NE(std::string(e.what()).find("bad.json: " + c.words), std::string::npos) << e.what();
    }
  }
}

TEST(PresetTarget, ANumberAskedForDropsTheTargetASpeedKeepsIt) {
  const presets::TPreset preset =
      presets::PresetFromText(PresetText(R"({"encoder": "libx264", "quality": 23})", R"({"ssim": 0.985})"), "t.json");
  // ApplyQualityOverride changes the preset it is given, so each override works on a copy of its
  // own. The braces hold quality, bitrate and speed, in that order.
  presets::TPreset speed = preset;
  presets::ApplyQualityOverride(speed, {std::nullopt, std::nullopt, "fast"}, "t.json");
  EXPECT_TRUE(speed.Target.has_value());
  presets::TPreset quality = preset;
  // Quality 23 with an ssim target of 0.985 becomes quality 20 with no target.
  presets::ApplyQualityOverride(quality, {20.0, std::nullopt, ""}, "t.json");
  EXPECT_FALSE(quality.Target.has_value());
  EXPECT_EQ(quality.Video->Quality, 20.0);
  presets::TPreset bitrate = preset;
  // Keeping the target here would leave a pair that the reader refuses, a target next to
  // video.bitrate.
  presets::ApplyQualityOverride(bitrate, {std::nullopt, 3000000, ""}, "t.json");
  EXPECT_FALSE(bitrate.Target.has_value());

  // The scales the search runs over.
  const auto x264 = presets::VideoQualityScale("libx264");
  ASSERT_TRUE(x264.has_value());
  EXPECT_EQ(x264->Min, 0);
  EXPECT_EQ(x264->Max, 51);
  EXPECT_EQ(x264->Start, 23);
  // The lowest value differs by encoder, 1 here against 0 for libx264, so a search must take its
  // limits from the scale.
  EXPECT_EQ(presets::VideoQualityScale("libsvtav1")->Min, 1);
  // An audio encoder and a video encoder without a constant-quality mode both give an empty
  // optional, so callers check before they dereference.
  EXPECT_FALSE(presets::VideoQualityScale("libmp3lame").has_value());
  EXPECT_FALSE(presets::VideoQualityScale("mpeg4").has_value());
}

}  // namespace
}  // namespace tessivane::jobs
