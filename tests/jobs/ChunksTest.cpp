// The cutting of a video into chunks (jobs/Chunks.h) on timelines written down: where the ranges
// start, that they hold every picture once, that each part's start and length select its pictures
// and no other whatever the time base, the records the plan makes, and the rule of --chunks auto.
#include "jobs/Chunks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "presets/Preset.h"
#include "support/Fixtures.h"

namespace tessivane::jobs {
namespace {

// A timeline of `count` pictures at `step` ticks of 1/`den` s (plus `jitter(i)` ticks), a key
// picture every `gop` pictures, the file starting at `start_us`.
TVideoTimeline Timeline(int count, int den, int64_t step, int gop, int64_t start_us = 0, int jitter = 0) {
  TVideoTimeline timeline;
  timeline.TimeBaseNum = 1;
  timeline.TimeBaseDen = den;
  timeline.FileStartUs = start_us;
  const int64_t start_ticks = start_us * den / 1000000;
  for (int i = 0; i < count; ++i) {
    const int64_t wobble = jitter ? ((i * 7919) % (2 * jitter + 1)) - jitter : 0;
    timeline.Pictures.push_back(start_ticks + i * step + (i > 0 ? wobble : 0));
    if (i % gop == 0) timeline.Keys.push_back(static_cast<std::size_t>(i));
  }
  return timeline;
}

// Whether picture `i` of `timeline` is output by a part with `range`'s start and length: its time
// from the part's start (the engine's zero after the seek) is not negative and comes before the
// length, which the engine takes in whole milliseconds.
bool PartOutputs(const TVideoTimeline& timeline, const TChunkRange& range, std::size_t i) {
  const int64_t time = timeline.PictureUs(i) - range.SeekUs;
  if (time < 0) return false;
  if (range.LengthUs < 0) return true;
  return time < range.LengthUs / 1000 * 1000;
}

TEST(ChunkRanges, EveryPictureInExactlyOnePartStartingAtAKeyPicture) {
  testing::RequireLibraries();  // picture times in microseconds by the libraries' rescaling
  struct Case {
    const char* name;
    TVideoTimeline timeline;
    int count;
    std::size_t expected_ranges;
  };
  const std::vector<Case> cases = {
      {"phone 90 kHz, jittered", Timeline(300, 90000, 3003, 30, 0, 40), 4, 4},
      {"phone 1/600", Timeline(240, 600, 20, 12, 0, 2), 3, 3},
      {"AVI 33333/500000", Timeline(90, 500000, 33333, 15), 3, 3},
      {"Matroska milliseconds at 23.976", Timeline(200, 1000, 42, 24, 1400000, 1), 5, 5},
      {"container starting late", Timeline(100, 90000, 3600, 10, 3000000), 2, 2},
      {"fewer key pictures than asked", Timeline(60, 25, 1, 25), 8, 3},
      {"one key picture only", Timeline(60, 25, 1, 100), 4, 1},
      {"no chunks asked", Timeline(60, 25, 1, 5), 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<TChunkRange> ranges = ChunkRanges(c.timeline, c.count);
    ASSERT_EQ(ranges.size(), c.expected_ranges);
    EXPECT_EQ(ranges.front().FirstPicture, 0u);
    EXPECT_EQ(ranges.front().SeekUs, 0);
    EXPECT_EQ(ranges.back().EndPicture, c.timeline.Pictures.size());
    EXPECT_EQ(ranges.back().LengthUs, -1);
    for (std::size_t r = 0; r < ranges.size(); ++r) {
      const TChunkRange& range = ranges[r];
      if (r > 0) {
        EXPECT_EQ(range.FirstPicture, ranges[r - 1].EndPicture);
        const auto& keys = c.timeline.Keys;
        EXPECT_NE(std::find(keys.begin(), keys.end(), range.FirstPicture), keys.end()) << "range " << r;
      }
      EXPECT_EQ(range.StartUs, c.timeline.PictureUs(range.FirstPicture));
      // The part outputs exactly its own pictures.
      for (std::size_t i = 0; i < c.timeline.Pictures.size(); ++i)
        EXPECT_EQ(PartOutputs(c.timeline, range, i), i >= range.FirstPicture && i < range.EndPicture)
            << "range " << r << " picture " << i;
    }
  }
}

TEST(ChunkRanges, PartsOfAboutEqualLength) {
  testing::RequireLibraries();
  const TVideoTimeline timeline = Timeline(900, 90000, 3000, 30);  // 30 s at 30 fps, a key every second
  const std::vector<TChunkRange> ranges = ChunkRanges(timeline, 3);
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[1].FirstPicture, 300u);
  EXPECT_EQ(ranges[2].FirstPicture, 600u);
  // Just before the first picture, and the length to half a picture after the last.
  EXPECT_EQ(ranges[1].SeekUs, 10000000 - 1);
  EXPECT_EQ(ranges[1].LengthUs, 10000000 - 16667 + 1);
}

TEST(PlanChunks, VideoPartsWithTheirRangesAndOneSoundPart) {
  testing::RequireLibraries();
  TJobRecord job;
  job.Id = 7;
  job.Source = "/media/long.mov";
  job.Facts.Probed = true;
  job.Facts.Width = 1920;
  job.Facts.Height = 1080;
  job.Output = "/out/long.mkv";
  job.KeepFileTime = true;
  job.Engine.Loudness = -23;
  job.OutputOptionLines = "x265-params=log-level=error";
  job.Preset = presets::PresetFromText(
      R"({"version": 1, "name": "t", "container": "matroska", "extension": "mkv",
          "video": {"encoder": "libx265", "quality": 28, "speed": "fast"},
          "audio": {"encoder": "libopus", "bitrate": 96000}, "muxer_options": {"live": "0"}})",
      "t.json");
  EXPECT_EQ(ChunkRefusal(job), "");
  const TVideoTimeline timeline = Timeline(900, 90000, 3000, 30);
  const std::vector<TChunkRange> ranges = ChunkRanges(timeline, 3);
  const TChunkPlan plan = PlanChunks(job, timeline, ranges, "/out", true);
  ASSERT_EQ(plan.Parts.size(), 3u);
  EXPECT_EQ(plan.Parts[0].Output, "/out/.long.chunk-00.mkv");
  EXPECT_EQ(plan.Parts[0].InputOptionLines, "");
  EXPECT_EQ(plan.Parts[0].OutputOptionLines, "x265-params=log-level=error\nan=1\nsn=1\nt=9.983333\n");
  EXPECT_EQ(plan.Parts[1].OutputOptionLines, "x265-params=log-level=error\nan=1\nsn=1\nt=9.983334\n");
  EXPECT_EQ(plan.Parts[1].InputOptionLines, "ss=9.999999\n");
  EXPECT_EQ(plan.Parts[2].OutputOptionLines, "x265-params=log-level=error\nan=1\nsn=1\n");
  for (const TJobRecord& part : plan.Parts) {
    EXPECT_FALSE(part.KeepFileTime);
    EXPECT_FALSE(part.Engine.Loudness.has_value());
    EXPECT_EQ(part.Engine.Metadata, TMetadataChoice::kStrip);
    EXPECT_EQ(part.Preset, job.Preset);
  }
  ASSERT_TRUE(plan.Other.has_value());
  EXPECT_EQ(plan.Other->Output, "/out/.long.sound.mkv");
  EXPECT_EQ(plan.Other->OutputOptionLines, "x265-params=log-level=error\nvn=1\n");
  EXPECT_EQ(plan.Other->InputOptionLines, "itsoffset=0.400000\n");
  EXPECT_EQ(plan.Other->Engine.Loudness, job.Engine.Loudness);
  EXPECT_EQ(plan.Join.OtherLeadUs, kSoundLeadUs);
  EXPECT_EQ(plan.Join.VideoParts.size(), 3u);
  EXPECT_EQ(plan.Join.PartStartUs, (std::vector<int64_t>{0, 10000000, 20000000}));
  EXPECT_EQ(plan.Join.OtherPart, "/out/.long.sound.mkv");
  EXPECT_EQ(plan.Join.Output, "/out/long.mkv");
  EXPECT_EQ(plan.Join.Container, "matroska");
  EXPECT_NEAR(plan.Join.ExpectedUs, 30000000, 1);  // the last picture's end, in rounded microseconds

  // MP4 keeps the sound's negative start (an edit list): no lead there.
  TJobRecord mp4 = job;
  mp4.Preset->Container = "mp4";
  mp4.Output = "/out/long.mp4";
  const TChunkPlan in_mp4 = PlanChunks(mp4, timeline, ranges, "/out", true);
  EXPECT_EQ(in_mp4.Other->InputOptionLines, "");
  EXPECT_EQ(in_mp4.Join.OtherLeadUs, 0);

  const TChunkPlan silent = PlanChunks(job, timeline, ranges, "/out", false);
  EXPECT_FALSE(silent.Other.has_value());
  EXPECT_EQ(silent.Join.OtherPart, "");

  TJobRecord copy = job;
  copy.Preset->Video->Encoder = "copy";
  EXPECT_NE(ChunkRefusal(copy), "");
  TJobRecord compatible = job;
  compatible.Engine.CopyCompatible = true;
  EXPECT_NE(ChunkRefusal(compatible), "");
  TJobRecord trimmed = job;
  trimmed.InputOptionLines = "ss=30";
  EXPECT_NE(ChunkRefusal(trimmed), "");
}

TEST(AutoChunkCount, EncodersThatLeaveCoresIdleAndLongSources) {
  constexpr int64_t k1080 = 1920 * 1080, kSd = 720 * 576, kMinute = 60 * 1000000LL;
  struct Case {
    const char* encoder;
    const char* speed;
    int64_t pixels, duration_us;
    int cores, expected;
  };
  const std::vector<Case> cases = {
      {"libx265", "medium", k1080, 60 * kMinute, 15, 5},
      {"libx265", "medium", k1080, 60 * kMinute, 10, 3},
      {"libx265", "medium", kSd, 60 * kMinute, 10, 5},
      {"libx265", "medium", k1080, kMinute, 15, 2},        // two chunks of 30 s
      {"libx265", "medium", k1080, kMinute / 2, 15, 0},    // too short
      {"libx265", "medium", k1080, 60 * kMinute, 4, 0},    // one chunk's worth of cores
      {"libsvtav1", "8", k1080, 60 * kMinute, 15, 5},
      {"libsvtav1", "", k1080, 60 * kMinute, 15, 5},       // its default is a fast preset
      {"libsvtav1", "4", k1080, 60 * kMinute, 15, 0},      // slow presets use the cores
      {"libxvid", "", kSd, 60 * kMinute, 15, 15},
      {"mpeg4", "", kSd, 600 * kMinute, 64, kMaxChunks},
      {"mpeg4", "", kSd, 3 * kMinute, 15, 6},
      {"libx264", "medium", k1080, 60 * kMinute, 15, 0},   // scales with its own threads
      {"libvpx-vp9", "", k1080, 60 * kMinute, 15, 0},
      {"libx265", "medium", k1080, -1, 15, 0},             // no known duration
  };
  for (const Case& c : cases)
    EXPECT_EQ(AutoChunkCount(c.encoder, c.speed, c.pixels, c.duration_us, c.cores), c.expected)
        << c.encoder << " " << c.speed << " " << c.pixels << " " << c.duration_us << " " << c.cores;
}

}  // namespace
}  // namespace tessivane::jobs
