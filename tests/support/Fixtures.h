// Media fixtures for the test suites: a generator that encodes synthetic pictures and tones with
// the libraries' own encoders, a set of standard files made once per process, and read-back
// helpers that open a file, decode every packet and report what is really in it.
//
// Everything here calls the FFmpeg libraries through the run-time binding (ff::name); call
// RequireLibraries() (or LoadMediaLibraries) first. Files live in TempDir(), which is removed
// when the process exits. All functions are safe to call from one test thread at a time;
// FixturePath() is additionally safe from several threads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tessivane::testing {

// Loads the FFmpeg libraries from the system's search (versioned names). On failure records a
// GoogleTest failure with the loader's text and throws std::runtime_error.
void RequireLibraries();

// A scratch folder of this process (created on first use, removed with its contents at exit).
std::string TempDir();

// A path inside TempDir() (no file is created).
std::string TempPath(const std::string& name);

// What MakeMedia writes. Pictures are a moving pattern: a diagonal luma ramp that scrolls by
// 4 pixels per frame, a white 1/8-size box that moves 8 pixels right per frame, and chroma that
// varies across the picture (see PatternPixel). Audio is a 440 Hz sine at about -6 dBFS on every
// channel (channel c has the frequency 440 * (c + 1) Hz so channels can be told apart).
struct MediaSpec {
  std::string path;         // output file; container from the extension unless `format`
  std::string format;       // optional muxer name ("matroska", "h264", ...)
  std::string video_codec;  // encoder name ("libx264", "mpeg4", ...); "" = no video
  int width = 320, height = 240, fps_num = 25, fps_den = 1;
  std::string pix_fmt;        // "" = encoder's first supported (yuv420p when it supports that)
  int64_t video_bitrate = 0;  // 0 = encoder default
  std::string audio_codec;    // "" = no audio
  int sample_rate = 44100, channels = 2;
  int64_t audio_bitrate = 0;
  double duration_s = 2.0;
  double audio_start_s = 0.0;                   // audio starting later than video (for sync tests)
  double audio_end_s = 0.0;                     // audio ending before the video (0 = at duration_s)
  bool interlaced = false;                      // fields from two moments (comb artefacts when moving), top field first
  std::map<std::string, std::string> metadata;  // container metadata (title, artist, ...)
  std::map<std::string, std::string> video_options;  // private encoder options (av_opt_set)
  std::map<std::string, std::string> muxer_options;  // muxer options ({"movflags", "faststart"})
  // Chapters written into the container (muxers that take them: mp4, mov, matroska ...).
  struct Chapter {
    double start_s = 0, end_s = 0;
    std::string title;
  };
  std::vector<Chapter> chapters;
  // "" = none; "mjpeg" or "png": a 64x48 cover picture (an attached-picture stream, the album
  // art of MP3 and M4A files) whose colour is `cover_rgb` (0xRRGGBB).
  std::string cover_codec;
  uint32_t cover_rgb = 0x3366CC;
  std::string subtitle_codec;  // "" = none; a text encoder ("subrip", "ass", "mov_text", "webvtt"):
                               // one cue a second, "Line 1", "Line 2" ..., each shown for 0.8 s
  // Further audio and subtitle streams after the ones above, in this order (a film from a disc:
  // several languages, a commentary, text and picture subtitles). Audio is the sine of the
  // channels; text subtitles are the cues of `subtitle_codec`; "dvdsub" is a picture subtitle
  // (DVD), one cue a second shown for 0.8 s, each a white box of 64x16 at the bottom centre of a
  // `width` x `height` picture.
  struct Track {
    std::string kind;   // "audio" or "subtitle"
    std::string codec;  // an audio encoder, a text subtitle encoder, or "dvdsub"
    std::string language;
    std::string title;
    int disposition = 0;  // AV_DISPOSITION_* bits (default 1, forced 64, comment 8 ...)
    int channels = 0;     // audio: 0 = `channels`
  };
  std::vector<Track> tracks{};
  // "" = the moving pattern; "bars": BarCount() still vertical bars of equal width, left to
  // right the colours BarRgb(0) ... BarRgb(BarCount() - 1), made as RGB and converted to YUV
  // with the matrix and range of the colour tags below (BT.601, limited range, when unspecified;
  // the full range for the yuvj formats).
  std::string pattern;
  // Colour tags of the video stream, as the libraries' AVColorPrimaries,
  // AVColorTransferCharacteristic, AVColorSpace and AVColorRange values (2, 2, 2, 0: unspecified).
  int color_primaries = 2, color_trc = 2, colorspace = 2, color_range = 0;
  // The matrix the bars are converted with where it is not the tag's (an untagged BT.709 clip
  // as HD cameras write them: colorspace 2, bars_colorspace 1); 2: the tag's.
  int bars_colorspace = 2;
};

// The colour bars of MediaSpec::pattern "bars": full-intensity white, yellow, cyan, green,
// magenta, red, blue and black, then a 75 % orange and a dark blue-grey (colours away from the
// cube's corners, where clipping would hide a wrong matrix).
struct Rgb {
  uint8_t r, g, b;
};
int BarCount();
Rgb BarRgb(int bar);

// When this build of the generator was compiled (part of the fixture cache's key).
const char* GeneratorBuildStamp();

// Encodes the file. Returns "" on success, else a text naming what failed. The libraries' log
// level is lowered to errors while it runs (encoders are chatty) and restored afterwards.
std::string MakeMedia(const MediaSpec& spec);

// The pattern's colour at (x, y) of frame `frame` (progressive), as 8-bit Y, Cb, Cr. With
// `interlaced` the odd lines are taken from the moment half a frame later.
struct Yuv {
  uint8_t y, u, v;
};
Yuv PatternPixel(int x, int y, double frame, int width, int height);

// A standard fixture by file name, made once per process (thread-safe). Throws std::runtime_error
// when the name is unknown or the file cannot be made. The standard fixtures:
//   "h264_aac.mp4"      H.264 (libx264, yuv420p) 320x240 25 fps + AAC 44100 Hz stereo, 2 s,
//                       metadata title "Fixture Title", artist "Fixture Artist", comment,
//                       album "Fixture Album", genre "Test", date "2008", track "3"
//   "mpeg4_mp3.avi"     MPEG-4 Part 2 (mpeg4) 320x240 25 fps + MP3 (libmp3lame) 44100 Hz stereo, 2 s
//   "xvid_mp3.avi"      Xvid (libxvid) 320x240 25 fps + MP3 44100 Hz stereo, 2 s
//   "aac.m4a"           audio only, AAC 44100 Hz stereo, 2 s
//   "pcm_s16le.wav"     audio only, pcm_s16le 44100 Hz stereo, 2 s
//   "mono_8000.wav"     audio only, pcm_s16le 8000 Hz mono, 2 s
//   "h264_ac3.mkv"      Matroska, H.264 320x240 25 fps + AC-3 48000 Hz stereo, 2 s
//   "vorbis.mka"        Matroska audio only, Vorbis 44100 Hz stereo, 2 s
//   "aac_51_48k.mp4"    audio only, AAC 48000 Hz 5.1 (6 channels), 2 s
//   "mpeg2_mp2.mpg"     MPEG program stream, MPEG-2 video 320x240 25 fps + MP2 48000 Hz stereo, 2 s
//   "mpeg4_aac.mov"     QuickTime, MPEG-4 320x240 25 fps + AAC 44100 Hz stereo, 2 s
//   "h263_amrnb.3gp"    3GP phone clip, H.263 176x144 15 fps + AMR-NB 8000 Hz mono, 2 s
//   "h264_aac_phone.3gp" 3GP, H.264 176x144 15 fps + AAC 22050 Hz mono, 2 s
//   "wmv2_wmav2.wmv"    ASF, WMV8 (wmv2) 320x240 25 fps + WMA v2 44100 Hz stereo, 2 s
//   "mpeg4_ntsc.mp4"    MPEG-4 320x240 at 30000/1001 fps + AAC, 2 s
//   "mpeg4_video.avi"   video only, MPEG-4 320x240 25 fps, 2 s
//   "interlaced.mkv"    ffv1 (lossless, yuv420p) 320x240 25 fps, interlaced top field first, 1 s,
//                       no audio (pictures decode exactly to PatternPixel with `interlaced`)
//   "subtitles.mkv"     Matroska, MPEG-4 320x240 25 fps + AAC 44100 Hz stereo + SubRip text
//                       subtitles (2 cues: "Line 1" at 0 s, "Line 2" at 1 s), 2 s
//   "raw.h264"          raw H.264 elementary stream 320x240 25 fps, 2 s; the container reports
//                       no duration
//   "truncated.avi"     "mpeg4_mp3.avi" cut after 40% of its bytes (opens; reading ends early)
//   "truncated.mp4"     "h264_aac.mp4" cut after 50% of its bytes (its index is lost: open fails)
//   "text.avi"          a plain text file named .avi
//   "garbage.bin"       4096 bytes of pseudo-random data
std::string FixturePath(const std::string& name);

// The cache of generated files shared by the test processes of one build (empty when switched
// off): a folder under TESSIVANE_FIXTURE_CACHE named by `key_prefix` and a hash of `stamp` with
// the libraries' versions. CopyFromCache copies a cached `name` to `path` (false when there is
// none); CopyToCache publishes `path` as `name`, whole or not at all.
std::string FixtureCacheFolder(const std::string& key_prefix, const std::string& stamp);
bool CopyFromCache(const std::string& folder, const std::string& name, const std::string& path);
void CopyToCache(const std::string& folder, const std::string& name, const std::string& path);

// Standard fixtures made by one test process are kept in a cache folder shared by the processes
// of the same build ($TESSIVANE_FIXTURE_CACHE, else <build>/fixture-cache; "off" disables it);
// every process still gets its own copy in TempDir(), so a test may change or delete its file.

// The names above, in that order.
const std::vector<std::string>& StandardFixtureNames();

// What ReadBack found in one stream.
struct StreamFacts {
  std::string kind;   // "video", "audio", "subtitle", "data" or "other"
  std::string codec;  // codec id name (avcodec_get_name: "h264", "mpeg4", "amr_nb", ...)
  int width = 0, height = 0;
  double fps = 0;  // av_guess_frame_rate; 0 when unknown
  int sample_rate = 0, channels = 0;
  int64_t frames_or_samples = 0;  // decoded video frames, audio samples per channel, or subtitles
  double start_s = 0;             // first decoded timestamp (0 when frames carry none)
  double duration_s = 0;          // last decoded timestamp + its duration - first timestamp (0 when
                                  // frames carry no timestamps, as in raw elementary streams)
  int decode_errors = 0;          // failed send/receive calls of the decoder
  int64_t bit_rate = 0;           // codec parameters' bit rate
};

struct MediaFacts {
  bool ok = false;
  std::string error;      // why the file could not be opened / read
  std::string format;     // demuxer name ("mov,mp4,m4a,3gp,3g2,mj2", "avi", ...)
  double duration_s = 0;  // container duration; -1 when the container reports none
  std::vector<StreamFacts> streams;

  const StreamFacts* Video() const;  // first video stream, or nullptr
  const StreamFacts* Audio() const;  // first audio stream, or nullptr
};

// Opens the file, decodes EVERY packet of every stream (draining each decoder at the end) and
// reports the counts, errors and first/last timestamps. ok is false only when the file cannot
// be opened or its stream parameters cannot be found; decode problems are counted instead.
MediaFacts ReadBack(const std::string& path);

// Container metadata of the file (all tags of the format context), empty when it cannot be opened.
std::map<std::string, std::string> ReadMetadata(const std::string& path);

// The container's chapters: start and end in seconds and their "title" tags.
struct ChapterFacts {
  double start_s = 0, end_s = 0;
  std::string title;
};
std::vector<ChapterFacts> ReadChapters(const std::string& path);

// The first cover picture (attached-picture stream) of the file: its codec name ("mjpeg", "png")
// and the bytes of the picture. Empty codec when there is none.
struct CoverFacts {
  std::string codec;
  std::vector<uint8_t> data;
};
CoverFacts ReadCoverPicture(const std::string& path);

// The packets of the first stream of `kind` ("video" or "audio") in file order, each as its
// bytes (no cover picture). Empty when there is no such stream.
std::vector<std::vector<uint8_t>> ReadPackets(const std::string& path, const std::string& kind);

// Metadata of every stream (stream index to its tags).
std::vector<std::map<std::string, std::string>> ReadStreamMetadata(const std::string& path);

// Decoded picture `frame_index` (0-based, in presentation order) of the first video stream.
// Gray: one byte per pixel (the luma plane, 8-bit), RGB: three bytes per pixel (R, G, B), rows
// without padding. Empty on failure (and *w, *h set to 0).
std::vector<uint8_t> DecodeFrameGray(const std::string& path, int frame_index, int* w, int* h);
std::vector<uint8_t> DecodeFrameRGB(const std::string& path, int frame_index, int* w, int* h);

// Decoded picture `frame_index` of the first video stream as RGB the way a player shows it: R, G,
// B per pixel, rows without padding, converted through the matrix and range the picture's tags
// give (the decoder's, which has the container's where the bitstream says nothing). Where it has
// no matrix, the one players guess from the size: BT.709 for 720 lines or 1280 columns and more,
// BT.601 below; where it has no range, the limited one (the full one for the yuvj formats).
// Empty on failure.
std::vector<uint8_t> DecodeFrameShownRGB(const std::string& path, int frame_index, int* w, int* h);

// The colour tags of the first video stream (the libraries' AVColorPrimaries,
// AVColorTransferCharacteristic, AVColorSpace and AVColorRange values; 2, 2, 2, 0: unspecified):
// as the stream's parameters give them once its information is read, and as its first decoded
// picture carries them.
struct ColourTags {
  int primaries = 2, transfer = 2, matrix = 2, range = 0;
};
struct ColourFacts {
  bool ok = false;  // the file opened and a picture was decoded
  ColourTags stream, picture;
};
ColourFacts ReadColourTags(const std::string& path);

// Every sample of the first audio stream as interleaved signed 16-bit at the stream's own rate
// and channel count. Empty on failure.
std::vector<int16_t> DecodeAudioS16(const std::string& path, int* sample_rate, int* channels);

// The cues of the first subtitle stream: start (seconds, from the packet), end (start + the
// cue's display end) and text (for text subtitles the ASS dialogue line the decoder gives, e.g.
// "0,0,Default,,0,0,0,,Line 1"; for bitmap subtitles ""). Empty on failure.
struct SubtitleCue {
  double start_s = 0, end_s = 0;
  std::string text;
};
std::vector<SubtitleCue> DecodeSubtitles(const std::string& path);

// Mean absolute difference of two equally sized byte pictures (255 when the sizes differ).
double MeanAbsDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// Root mean square of interleaved 16-bit samples (0 for none).
double Rms(const std::vector<int16_t>& samples);

}  // namespace tessivane::testing
