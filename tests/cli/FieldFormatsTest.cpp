// Every offered format over the field corpus (generated files shaped like real recordings, and the
// real sample media fetched from Debian packages when present, a subtitled clip and two damaged
// files), through the real `tessivane-cli convert` with each format's default settings. Every
// "Done" output is read back and decoded to its end; every "Fail" must name what the source lacks
// (a damaged file may fail with the reason of its damage).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "FormatQueries.h"
#include "medialib/MediaLib.h"
#include "medialib/Owners.h"
#include "support/FieldCorpus.h"
#include "support/Fixtures.h"

namespace {

namespace fs = std::filesystem;
using tessivane::InputFormatContextPtr;
using tessivane::testing::CliProcess;
using tessivane::testing::CodecOfEncoder;
using tessivane::testing::DemuxerOfExtension;
using tessivane::testing::JobOptions;
using tessivane::testing::OfferedFormats;
using tessivane::testing::MediaFacts;
using tessivane::testing::ReadBack;
using tessivane::testing::StreamFacts;

// What a conversion takes from a file: its first video stream (not a cover picture) and its
// default audio stream, else the first.
struct Source {
  bool video = false, audio = false;
  int width = 0, height = 0;  // as shown (after the display matrix's rotation)
  double display_aspect = 0;  // width x sample aspect / height, as shown
  double fps = 0;             // the stream's real frame rate
  int channels = 0;
  double video_s = 0, audio_s = 0;  // decoded lengths
  int64_t video_frames = 0;
};

int RotationOf(const AVStream* st) {
  size_t size = 0;
  const auto* m = reinterpret_cast<const int32_t*>(ff::av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size));
  if (!m || size < 36) return 0;
  const double degrees = std::atan2(double(m[1]), double(m[0])) * 180.0 / M_PI;
  return static_cast<int>(std::lround(degrees / 90.0) * 90 + 360) % 360;
}

Source Describe(const std::string& path) {
  Source s;
  AVFormatContext* ic = nullptr;
  if (ff::avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return s;
  InputFormatContextPtr input(ic);
  ff::avformat_find_stream_info(ic, nullptr);
  const AVStream* audio = nullptr;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream* st = ic->streams[i];
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC) && !s.video) {
      s.video = true;
      const bool turned = RotationOf(st) % 180 == 90;
      s.width = turned ? par->height : par->width;
      s.height = turned ? par->width : par->height;
      AVRational sar = par->sample_aspect_ratio.num > 0 ? par->sample_aspect_ratio : AVRational{1, 1};
      if (turned) sar = av_inv_q(sar);
      if (s.height > 0) s.display_aspect = av_q2d(sar) * s.width / s.height;
      s.fps = av_q2d(st->r_frame_rate);
    }
    if (par->codec_type == AVMEDIA_TYPE_AUDIO &&
        (!audio || (!(audio->disposition & AV_DISPOSITION_DEFAULT) && (st->disposition & AV_DISPOSITION_DEFAULT))))
      audio = st;
  }
  if (audio) {
    s.audio = true;
    s.channels = audio->codecpar->ch_layout.nb_channels;
  }
  input.reset();
  const MediaFacts facts = ReadBack(path);
  if (const StreamFacts* v = facts.Video()) {
    s.video_s = v->duration_s;
    s.video_frames = v->frames_or_samples;
  }
  if (const StreamFacts* a = facts.Audio(); a && a->sample_rate > 0)
    s.audio_s = double(a->frames_or_samples) / a->sample_rate;
  return s;
}

// The display aspect of the first video stream of a written file (0 when it has none), and the
// rotation its display matrix asks for.
double DisplayAspect(const std::string& path, int* rotation) {
  *rotation = 0;
  AVFormatContext* ic = nullptr;
  if (ff::avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return 0;
  InputFormatContextPtr input(ic);
  ff::avformat_find_stream_info(ic, nullptr);
  double aspect = 0;
  for (unsigned i = 0; i < ic->nb_streams && aspect == 0; ++i) {
    const AVStream* st = ic->streams[i];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || st->codecpar->height <= 0) continue;
    AVRational sar = st->sample_aspect_ratio.num > 0 ? st->sample_aspect_ratio : st->codecpar->sample_aspect_ratio;
    if (sar.num <= 0) sar = AVRational{1, 1};
    aspect = av_q2d(sar) * st->codecpar->width / st->codecpar->height;
    *rotation = RotationOf(st);
  }
  return aspect;
}

// Lengths agree within 2 % or 0.5 s, the larger.
void ExpectSameLength(double got, double want, const std::string& what) {
  EXPECT_NEAR(got, want, std::max(0.02 * want, 0.5)) << what;
}

void CheckDone(const std::string& format, std::map<std::string, std::string>& opt, const std::string& source,
               const Source& src, const std::string& output) {
  SCOPED_TRACE(format + ": " + source + " -> " + output);
  const MediaFacts out = ReadBack(output);
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.format, DemuxerOfExtension(fs::path(output).extension().string()));
  for (const StreamFacts& s : out.streams) EXPECT_EQ(s.decode_errors, 0) << s.kind << " " << s.codec;

  const bool audio_only = opt["DisableVideo"] == "true";
  const StreamFacts* video = out.Video();
  if (audio_only || !src.video) {
    // At most the source's cover picture is carried over (one picture), never moving video.
    if (video) {
      EXPECT_LE(video->frames_or_samples, 1) << "a video stream without a source for it";
    }
  } else if (src.video_frames == 0) {
    // A declared video stream without a single frame gives no pictures either.
    if (video) {
      EXPECT_EQ(video->frames_or_samples, 0);
    }
  } else {
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->codec, CodecOfEncoder(opt["VideoCodec"]));
    int w = src.width & ~1, h = src.height & ~1;  // 4:2:0 encoders take whole chroma samples
    if (opt.count("FrameSize")) {
      ASSERT_EQ(std::sscanf(opt["FrameSize"].c_str(), "%dx%d", &w, &h), 2);
    }
    EXPECT_EQ(video->width, w);
    EXPECT_EQ(video->height, h);
    ASSERT_GT(video->fps, 0);
    if (!opt.count("FrameRate")) {
      EXPECT_NEAR(video->fps, src.fps, 0.01 * src.fps);
    }
    ExpectSameLength(video->duration_s, src.video_s, "video length");
    // The "Original" aspect rule keeps the shape the source is shown in.
    int rotation = -1;
    EXPECT_NEAR(DisplayAspect(output, &rotation), src.display_aspect, 0.02 * src.display_aspect);
    EXPECT_EQ(rotation, 0) << "the picture is upright already: players must not turn it again";
  }

  const StreamFacts* audio = out.Audio();
  if (!src.audio) {
    EXPECT_EQ(audio, nullptr);
    return;
  }
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->codec, CodecOfEncoder(opt["AudioCodec"]));
  EXPECT_EQ(audio->sample_rate, audio->codec == "amr_nb" ? 8000 : std::stoi(opt["AudioSampleRate"]));
  EXPECT_EQ(audio->channels, opt.count("AudioChannels") ? std::stoi(opt["AudioChannels"]) : src.channels);
  ASSERT_GT(audio->sample_rate, 0);
  ExpectSameLength(double(audio->frames_or_samples) / audio->sample_rate, src.audio_s, "audio length");
}

struct FormatRun {
  std::string format;
  std::string dir;
  std::unique_ptr<CliProcess> process;
};

// The formats are run in three groups (every third one), so the suite's runner can spread them.
constexpr int kGroups = 3;

class FieldFormats : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() { tessivane::testing::RequireLibraries(); }
};

TEST_P(FieldFormats, EveryOfferedFormatConvertsTheFilesPeopleHave) {
  std::vector<std::string> sources;
  for (const auto& name : tessivane::testing::FieldFixtureNames())
    sources.push_back(tessivane::testing::FieldFixturePath(name));
  // A subtitle track that no offered format carries.
  sources.push_back(tessivane::testing::FixturePath("subtitles.mkv"));
  // Damaged files: they convert what they hold or fail with a reason.
  std::set<std::string> damaged;
  for (const char* name : {"truncated.avi", "truncated.mp4"}) {
    sources.push_back(tessivane::testing::FixturePath(name));
    damaged.insert(sources.back());
  }
  const auto real = tessivane::testing::RealSamplePaths();
  if (real.empty()) std::printf("No real sample media in %s\n", tessivane::testing::RealSamplesFolder().c_str());
  sources.insert(sources.end(), real.begin(), real.end());
  std::map<std::string, Source> described;
  std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> untouched;
  for (const auto& s : sources) {
    described[s] = Describe(s);
    untouched[s] = {fs::file_size(s), fs::last_write_time(s)};
  }

  const auto formats = OfferedFormats();
  ASSERT_EQ(formats.size(), 27u);
  std::vector<FormatRun> runs;
  for (std::size_t n = GetParam(); n < formats.size(); n += kGroups) {
    const std::string& f = formats[n];
    FormatRun r{f, tessivane::testing::TempPath("field" + std::to_string(n)), nullptr};
    fs::create_directories(r.dir + "/out");
    runs.push_back(std::move(r));
  }
  // One format at a time, converting two files at a time.
  const std::size_t parallel = 1;
  for (std::size_t started = 0, finished = 0; finished < runs.size(); ++finished) {
    for (; started < runs.size() && started < finished + parallel; ++started) {
      FormatRun& r = runs[started];
      std::vector<std::string> args = {"convert", "-f", r.format, "-o", r.dir + "/out", "--threads", "1", "-j", "2"};
      args.insert(args.end(), sources.begin(), sources.end());
      r.process = std::make_unique<CliProcess>(args, r.dir + "/stdout", r.dir + "/stderr");
    }
    FormatRun& r = runs[finished];
    r.process->Wait();
    auto opt = JobOptions(r.format);
    const bool audio_only = opt["DisableVideo"] == "true";
    std::istringstream lines(r.process->Out());
    int reported = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("Done  ", 0) == 0) {
        const auto arrow = line.find(" -> ");
        ASSERT_NE(arrow, std::string::npos) << line;
        const std::string source = line.substr(6, arrow - 6);
        CheckDone(r.format, opt, source, described[source], line.substr(arrow + 4));
        ++reported;
      } else if (line.rfind("Fail  ", 0) == 0) {
        ++reported;
        // The only failure a complete file may give: no sound for a format that is sound only.
        const auto colon = line.find(": ", 6);
        ASSERT_NE(colon, std::string::npos) << line;
        const std::string source = line.substr(6, colon - 6);
        const std::string reason = line.substr(colon + 2);
        if (damaged.count(source)) {
          EXPECT_GT(reason.size(), 10u) << r.format << ": " << line;
          continue;
        }
        EXPECT_TRUE(audio_only && !described[source].audio) << r.format << ": " << line;
        EXPECT_EQ(reason, fs::path(source).filename().string() + " has no audio stream") << r.format;
      } else {
        ADD_FAILURE() << r.format << ": unexpected line " << line;
      }
    }
    EXPECT_EQ(reported, static_cast<int>(sources.size())) << r.format << "\n" << r.process->Err();
  }
  for (const auto& [source, facts] : untouched) {
    EXPECT_EQ(fs::file_size(source), facts.first) << source << " was changed";
    EXPECT_TRUE(fs::last_write_time(source) == facts.second) << source << " was written";
  }
}

INSTANTIATE_TEST_SUITE_P(Groups, FieldFormats, ::testing::Range(0, kGroups));

}  // namespace
