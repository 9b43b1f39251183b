// The standard fixtures, made on first use and kept for the rest of the process.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>

#include "medialib/MediaLib.h"
#include "support/Fixtures.h"

namespace tessivane::testing {
namespace {

// Turns a fixture name into a media file, made from a table of recipes when first asked for.
// FixturePath is the entry: under one lock it looks for the name among those already made, then in
// a cache folder shared between processes, and only then makes the file and publishes it there.
// Most files come from MakeMedia; the broken ones are cut from other fixtures or written directly.
// A name is recorded only after its file was made or copied, so a call that throws can be
// repeated.
MediaSpec AV(const std::string& video, const std::string& audio) {
  MediaSpec s;
  s.video_codec = video;
  s.audio_codec = audio;
  return s;
}

// An entry without a spec needs its own branch by name in FixturePath, which does the making.
struct Recipe {
  const char* name;
  std::function<MediaSpec()> spec;  // empty for files not made by MakeMedia
};

// The order of this table is also the order of StandardFixtureNames.
const std::vector<Recipe>& Recipes() {
  static const std::vector<Recipe> recipes = {
      {"h264_aac.mp4",
       [] {
         MediaSpec s = AV("libx264", "aac");
         s.metadata = {{"title", "Fixture Title"},
                       {"artist", "Fixture Artist"},
                       {"comment", "Fixture Comment"},
                       {"album", "Fixture Album"},
                       {"genre", "Test"},
                       {"date", "2008"},
                       {"track", "3"},
                       {"copyright", "Fixture Copyright"}};
         return s;
       }},
      {"mpeg4_mp3.avi", [] { return AV("mpeg4", "libmp3lame"); }},
      {"xvid_mp3.avi", [] { return AV("libxvid", "libmp3lame"); }},
      {"aac.m4a", [] { return AV("", "aac"); }},
      {"pcm_s16le.wav", [] { return AV("", "pcm_s16le"); }},
      {"mono_8000.wav",
       [] {
         MediaSpec s = AV("", "pcm_s16le");
         s.sample_rate = 8000;
         s.channels = 1;
         return s;
       }},
      {"h264_ac3.mkv",
       [] {
         MediaSpec s = AV("libx264", "ac3");
         s.sample_rate = 48000;
         return s;
       }},
      {"vorbis.mka", [] { return AV("", "libvorbis"); }},
      {"aac_51_48k.mp4",
       [] {
         MediaSpec s = AV("", "aac");
         s.sample_rate = 48000;
         s.channels = 6;
         return s;
       }},
      {"mpeg2_mp2.mpg",
       [] {
         MediaSpec s = AV("mpeg2video", "mp2");
         s.sample_rate = 48000;
         s.video_bitrate = 800000;
         return s;
       }},
      {"mpeg4_aac.mov", [] { return AV("mpeg4", "aac"); }},
      {"h263_amrnb.3gp",
       [] {
         MediaSpec s = AV("h263", "libopencore_amrnb");
         // Baseline H.263 allows only a few fixed picture sizes, and 176x144 is one of them.
         s.width = 176;
         s.height = 144;
         s.fps_num = 15;
         // AMR narrowband is mono at 8000 Hz, and 12200 bit/s is its highest mode.
         s.sample_rate = 8000;
         s.channels = 1;
         s.audio_bitrate = 12200;
         return s;
       }},
      {"h264_aac_phone.3gp",
       [] {
         MediaSpec s = AV("libx264", "aac");
         s.width = 176;
         s.height = 144;
         s.fps_num = 15;
         s.sample_rate = 22050;
         s.channels = 1;
         return s;
       }},
      {"wmv2_wmav2.wmv", [] { return AV("wmv2", "wmav2"); }},
      {"mpeg4_ntsc.mp4",
       [] {
         MediaSpec s = AV("mpeg4", "aac");
         // 30000/1001 is about 29.97 fps, a rate that a whole number cannot express.
         s.fps_num = 30000;
         s.fps_den = 1001;
         return s;
       }},
      {"mpeg4_video.avi", [] { return AV("mpeg4", ""); }},
      {"interlaced.mkv",
       [] {
         MediaSpec s = AV("ffv1", "");
         // FFV1 is lossless, so the decoded rows are exactly those that were encoded.
         s.pix_fmt = "yuv420p";
         s.interlaced = true;
         s.duration_s = 1.0;
         return s;
       }},
      {"subtitles.mkv",
       [] {
         MediaSpec s = AV("mpeg4", "aac");
         s.subtitle_codec = "subrip";
         return s;
       }},
      {"raw.h264",
       [] {
         MediaSpec s = AV("libx264", "");
         // FFmpeg's h264 muxer writes the bare stream, without a container around it.
         s.format = "h264";
         return s;
       }},
      {"truncated.avi", nullptr},
      {"truncated.mp4", nullptr},
      {"text.avi", nullptr},
      {"garbage.bin", nullptr},
  };
  return recipes;
}

// `fraction` belongs between 0 and 1, because a larger value would pad the copy with zero bytes.
// The size is rounded down: 0.4 of 1001 bytes keeps 400.
void CopyPrefix(const std::string& from, const std::string& to, double fraction) {
  std::ifstream in(from, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A missing file and an empty one look the same here, and both are refused.
  if (bytes.empty()) throw std::runtime_error("cannot read " + from);
  bytes.resize(static_cast<size_t>(static_cast<double>(bytes.size()) * fraction));
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + to);
}

// Guards `gMade` and the making of files. It is recursive because FixturePath calls itself for the
// source of a truncated file while holding it.
std::recursive_mutex gMakeLock;
std::set<std::string> gMade;

}  // namespace

const std::vector<std::string>& StandardFixtureNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const auto& r : Recipes()) n.push_back(r.name);
    return n;
  }();
  return names;
}

// Files made by other test processes of the same build, so that each process need not encode
// them again: <cache>/<key>/<name>. The key changes with `stamp` (the caller's build time and
// recipes) and with the libraries' versions. A process always works on its own copy in TempDir().
std::string FixtureCacheFolder(const std::string& key_prefix, const std::string& stamp) {
  std::string root;
  // The environment variable takes precedence over the folder built in at compile time, and "off"
  // in either one disables the cache.
  if (const char* env = std::getenv("TESSIVANE_FIXTURE_CACHE")) {
    root = env;
  } else {
#ifdef TESSIVANE_FIXTURE_CACHE_DIR
    root = TESSIVANE_FIXTURE_CACHE_DIR;
#endif
  }
  if (root.empty() || root == "off") return {};
  // The version calls below need the libraries; if they cannot be loaded, the caller goes on
  // without a cache.
  if (!tessivane::medialib::LoadMediaLibraries("", true)) return {};
  const std::string versioned =
      stamp + " " + std::to_string(ff::avcodec_version()) + " " + std::to_string(ff::avformat_version());
  const std::string key = key_prefix + std::to_string(std::hash<std::string>{}(versioned));
  std::error_code ec;
  std::filesystem::create_directories(root + "/" + key, ec);
  // The error code is tested because create_directories also returns false for a folder that
  // already exists.
  return ec ? std::string() : root + "/" + key;
}

bool CopyFromCache(const std::string& folder, const std::string& name, const std::string& path) {
  if (folder.empty()) return false;
  std::error_code ec;
  const std::string cached = folder + "/" + name;
  if (!std::filesystem::is_regular_file(cached, ec)) return false;
  // Overwrites whatever an earlier run left at `path`. False sends the caller on to make the file
  // itself.
  return std::filesystem::copy_file(cached, path, std::filesystem::copy_options::overwrite_existing, ec) && !ec;
}

// Publishes by rename, so a reader sees a whole file or none.
void CopyToCache(const std::string& folder, const std::string& name, const std::string& path) {
  if (folder.empty()) return;
  std::error_code ec;
  // The process id keeps two processes publishing the same name out of each other's partial file.
  // Staying in the target folder keeps the rename within one file system.
  const std::string part = folder + "/" + name + ".part" + std::to_string(getpid());
  if (std::filesystem::copy_file(path, part, std::filesystem::copy_options::overwrite_existing, ec) && !ec)
    std::filesystem::rename(part, folder + "/" + name, ec);
  // A failed publish is not reported, since the caller already has its own copy; only the partial
  // file is cleaned up.
  if (ec) std::filesystem::remove(part, ec);
}

namespace {

std::string CacheFolder() {
  // Worked out once per process. The compile time of this file is part of the stamp, so rebuilding
  // it after a recipe change leads to a new folder.
  static const std::string folder =
      FixtureCacheFolder("", std::string(GeneratorBuildStamp()) + " " + __DATE__ " " __TIME__);
  return folder;
}

}  // namespace

std::string FixturePath(const std::string& name) {
  // Held while the file is being made, so a second thread asking for the same name waits and then
  // finds it finished.
  std::lock_guard lock(gMakeLock);
  const std::string path = TempPath(name);
  if (gMade.count(name)) return path;
  const Recipe* recipe = nullptr;
  for (const auto& r : Recipes())
    if (name == r.name) recipe = &r;
  if (!recipe) throw std::runtime_error("unknown fixture " + name);
  if (CopyFromCache(CacheFolder(), name, path)) {
    gMade.insert(name);
    return path;
  }

  if (recipe->spec) {
    // The recipe returns a new spec on each call, so setting the path does not alter the table.
    MediaSpec spec = recipe->spec();
    spec.path = path;
    const std::string err = MakeMedia(spec);
    if (!err.empty()) throw std::runtime_error("fixture " + name + ": " + err);
  } else if (name == "truncated.avi") {
    // The nested call makes the source fixture first if it is not there yet.
    CopyPrefix(FixturePath("mpeg4_mp3.avi"), path, 0.4);
  } else if (name == "truncated.mp4") {
    CopyPrefix(FixturePath("h264_aac.mp4"), path, 0.5);
  } else if (name == "text.avi") {
    std::ofstream out(path, std::ios::trunc);
    out << "This is a plain text file.\nIt only looks like a video because of its name.\n";
  } else if (name == "garbage.bin") {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The start value must not be zero, because xorshift would then produce nothing but zeros.
    uint32_t x = 2463534242u;  // xorshift32: the same bytes on every run
    for (int i = 0; i < 4096; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      out.put(static_cast<char>(x & 0xff));
    }
  }
  // Reached only by files made in this call; those taken from the cache have already returned.
  CopyToCache(CacheFolder(), name, path);
  gMade.insert(name);
  return path;
}

}  // namespace tessivane::testing
