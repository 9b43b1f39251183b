// fuzz_seeds OUTDIR: the seed corpus of the fuzz targets, made by the fixture generator (no media
// is committed): small clips of the containers and codecs users meet, and the hostile fixtures.
// OUTDIR/probe gets each file as it is; OUTDIR/convert gets it behind the byte that picks the
// conversion target's output set-up (cycling through them).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/Fixtures.h"
#include "support/HostileFixtures.h"

namespace {

namespace fs = std::filesystem;
using tessivane::testing::MediaSpec;

MediaSpec Clip(const std::string& name, const std::string& video, const std::string& audio) {
  MediaSpec s;
  s.path = tessivane::testing::TempPath(name);
  s.video_codec = video;
  s.audio_codec = audio;
  s.width = 64;
  s.height = 48;
  s.duration_s = 0.4;
  return s;
}

std::vector<MediaSpec> Clips() {
  std::vector<MediaSpec> clips = {
      Clip("h264_aac.mp4", "libx264", "aac"),     Clip("mpeg4_mp3.avi", "mpeg4", "libmp3lame"),
      Clip("xvid_mp3.avi", "libxvid", "libmp3lame"), Clip("mpeg4_aac.mov", "mpeg4", "aac"),
      Clip("wmv2_wmav2.wmv", "wmv2", "wmav2"),       Clip("flv_mp3.flv", "flv", "libmp3lame"),
      Clip("aac.m4a", "", "aac"),                    Clip("vorbis.ogg", "", "libvorbis"),
      Clip("mp3.mp3", "", "libmp3lame"),             Clip("pcm.wav", "", "pcm_s16le"),
  };
  MediaSpec mkv = Clip("h264_ac3.mkv", "libx264", "ac3");
  mkv.sample_rate = 48000;
  mkv.subtitle_codec = "subrip";
  mkv.duration_s = 1.0;
  clips.push_back(mkv);
  MediaSpec mpg = Clip("mpeg2_mp2.mpg", "mpeg2video", "mp2");
  mpg.sample_rate = 48000;
  clips.push_back(mpg);
  MediaSpec ts = Clip("h264_mp2.ts", "libx264", "mp2");
  ts.sample_rate = 48000;
  clips.push_back(ts);
  MediaSpec phone = Clip("h263_amrnb.3gp", "h263", "libopencore_amrnb");
  phone.width = 176;
  phone.height = 144;
  phone.fps_num = 15;
  phone.sample_rate = 8000;
  phone.channels = 1;
  clips.push_back(phone);
  MediaSpec raw = Clip("raw.h264", "libx264", "");
  raw.format = "h264";
  clips.push_back(raw);
  return clips;
}

void Copy(const std::vector<uint8_t>& bytes, const fs::path& path, int setup) {
  std::ofstream out(path, std::ios::binary);
  if (setup >= 0) out.put(static_cast<char>(setup));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds OUTDIR\n");
    return 2;
  }
  const fs::path out = argv[1];
  fs::create_directories(out / "probe");
  fs::create_directories(out / "convert");
  tessivane::testing::RequireLibraries();
  std::vector<std::pair<std::string, std::string>> files;  // name, path
  for (const MediaSpec& clip : Clips()) {
    const std::string error = tessivane::testing::MakeMedia(clip);
    if (!error.empty()) {
      std::fprintf(stderr, "fuzz_seeds: %s: %s\n", clip.path.c_str(), error.c_str());
      return 1;
    }
    files.emplace_back(fs::path(clip.path).filename().string(), clip.path);
  }
  for (const std::string& name : tessivane::testing::HostileFixtureNames())
    files.emplace_back("hostile-" + name, tessivane::testing::HostileFixturePath(name));
  // The conversion target's set-ups, as many as it has (the byte is taken modulo their count).
  constexpr int kSetups = 5;
  int n = 0;
  for (const auto& [name, path] : files) {
    const std::vector<uint8_t> bytes = tessivane::testing::ReadBytes(path);
    Copy(bytes, out / "probe" / name, -1);
    Copy(bytes, out / "convert" / name, n++ % kSetups);
  }
  std::printf("%zu seeds in %s\n", files.size(), out.c_str());
  return 0;
}
