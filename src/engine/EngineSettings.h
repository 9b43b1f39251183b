// TEngineSettings: every setting of the engine, named after the option that sets it (a setting that
// several options fill, or none, has a name of its own), each with its default in its initialiser.
//
// A plain struct on purpose: a default-constructed one is the defaults, so resetting the settings
// is assigning a fresh one (TCustomFFmpeg::ResetSettings), and a copy is a snapshot. Nothing here
// is a library object or owns one: open files, codec and option contexts, buffers and the
// statistics file stay with the engine, which frees them in FreeResources. The option table
// (OptionRows.h) binds each option name to the setting it writes.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "medialib/MediaLib.h"

namespace tessivane {

// The default of the "pipeline" setting: the environment variable TESSIVANE_PIPELINE ("0", "1",
// or a layout: "2", "3") when it is set, else kPipelinedWhenCoresAllow. Read once per process.
int DefaultPipeline();

// Values of the "pipeline" setting.
// Pipelined when the job's share of the cores (ThreadCores, else every usable core) holds the
// pipelined run's threads, serial when the jobs running at once already fill the cores: a single
// job takes about 0.55 to 0.85 of the serial wall time for a few per cent more CPU, but beside
// other jobs the extra CPU is lost throughput (docs/benchmarks.md).
inline constexpr int kPipelinedWhenCoresAllow = -1;
inline constexpr int kSerialRun = 0;
// Pipelined: the picture and sound steps on a stage thread of their own, the video encoding and
// writing on another, the sound encoding on a third (when there is sound to encode).
inline constexpr int kPipelinedRun = 1;
inline constexpr int kPipelinedThreeStages = 2;      // the same (the name of the layout benchmarks compare)
inline constexpr int kPipelinedStepsWithReader = 3;  // pipelined, the steps on the reading thread

// ---- limits of the engine's tables
inline constexpr int kMaxInputFiles = 20;
inline constexpr int kMaxOutputFiles = 20;
inline constexpr int kMaxStreams = 20;  // per file
inline constexpr int kMaxStreamMaps = 20;
inline constexpr int kMaxMetaDataMaps = 20;

// Indexes of TEngineSettings::MaxFrames.
inline constexpr int kFramesVideo = 0;
inline constexpr int kFramesAudio = 1;
inline constexpr int kFramesData = 2;
inline constexpr int kFramesSubtitle = 3;

struct TStreamMap {
  int FileIndex = 0;
  int StreamIndex = 0;
  int SyncFileIndex = 0;
  int SyncStreamIndex = 0;
};

struct TMetaDataMap {
  int OutputFileIndex = 0;
  int InputFileIndex = 0;
};

// One time range of the frame hooks, microseconds, bounds included.
struct THookRange {
  int64_t StartUs = 0;
  int64_t EndUs = 0;
};

struct TEngineSettings {
  // ---- files and maps
  std::array<std::array<double, kMaxStreams>, kMaxInputFiles> InputTsScales{};  // "itsscale", per file and stream
  std::array<TStreamMap, kMaxStreamMaps> StreamMaps{};
  int StreamMapCount = 0;
  std::array<TMetaDataMap, kMaxMetaDataMaps> MetaDataMaps{};
  int MetaDataMapCount = 0;
  const AVInputFormat* InputFormat = nullptr;    // forced format of the next input file (not owned)
  const AVOutputFormat* OutputFormat = nullptr;  // forced format of the next output file (not owned)
  int PgmyuvCompat = 0;                          // "pgmyuv" was asked for (image2 is used)

  // ---- video
  int FrameWidth = 0;  // 0: the input's size; cropping subtracts from it
  int FrameHeight = 0;
  // The size was asked for ("s"); otherwise it is the input's, which the codec's players' limit
  // may narrow.
  bool FrameSizeAsked = false;
  float aspect = 0.0f;  // 0: the input's
  int pix_fmt = -1;
  int padtop = 0, padbottom = 0, padleft = 0, padright = 0;
  std::array<int, 3> padcolor{16, 128, 128};  // Y, U, V
  // The pad colour as set (0x00BBGGRR, SetPadColor), from which each output's bands are painted in
  // its own matrix and range; -1: none set, the bands take padcolor as it is.
  int32_t PadRgb = -1;
  int croptop = 0, cropbottom = 0, cropleft = 0, cropright = 0;
  std::array<int, 4> MaxFrames{2147483647, 2147483647, 2147483647, 2147483647};  // video, audio, data, subtitle
  AVRational r{0, 0};  // 0/0: the input's
  float qscale = 0.0f;
  std::optional<std::array<uint16_t, 64>> intra_matrix;
  std::optional<std::array<uint16_t, 64>> inter_matrix;
  std::string rc_override;
  int vn = 0;   // no video output
  int vdt = 0;  // discard setting of the next input's video streams
  std::string VideoCodecName;  // empty: none
  int VideoStreamCopy = 0;
  uint32_t vtag = 0;
  int sameq = 0, deinterlace = 0, intra = 0, qphist = 0, loop_input = 0;  // flags
  int top = -1;  // field order: -1 automatic, 0 bottom first, 1 top first
  int me_threshold = 0;
  int dc = 8;
  int loop_output = -1;
  int vglobal = 0;
  int vc = 0;
  std::string tvstd;
  int vsync = -1;
  int sws_flags = 4;
  // What the last opened input's video gives the outputs as defaults (set by OpenInputFile).
  int SourcePixFmt = -1;           // its pixel format, which pix_fmt takes as its default
  double SourceCodedAspect = 0;    // its stored width / height
  bool SourceTurned = false;       // it is shown turned a quarter
  double SourceDisplayAspect = 0;  // its shape as shown (pixel aspect included)
  uint8_t UsingVhook = 0;          // a frame hook module was loaded
  // The times the frame hooks run at (the output record's HookRanges), sorted by end; none: every picture.
  std::vector<THookRange> HookRanges;
  // The bitstream filter chains of the next output stream of each kind (no option sets them).
  std::string VideoBitstreamFilters, AudioBitstreamFilters, SubtitleBitstreamFilters;

  // ---- audio and subtitles
  int ar = 44100;
  float aq = -99999.0f;
  int an = 0;
  int ac = 2;
  // "ac" and "ar" were given (the tracks of "audio_tracks" keep their own otherwise).
  bool AudioChannelsAsked = false, AudioRateAsked = false;
  int AudioSampleFmt = -1;
  std::string AudioCodecName;
  int AudioStreamCopy = 0;
  uint32_t atag = 0;
  std::string alang;
  int vol = 256;
  int async = 0;
  float adrift_threshold = 0.1f;
  int sn = 0;
  std::string SubtitleCodecName;
  int SubtitleStreamCopy = 0;
  std::string slang;

  // ---- timing, muxing and header fields
  float muxpreload = 0.5f;
  float muxdelay = 0.7f;
  int64_t t = std::numeric_limits<int64_t>::max();  // us
  int64_t ss = 0;                                   // us
  int64_t timestamp = 0;                            // seconds since 1970
  int64_t itsoffset = 0;                            // us
  std::string title, author, copyright, comment, genre, album;
  int Year = 0, Track = 0;  // written only when > 0
  uint64_t fs = 0;          // bytes, 0: no limit
  uint8_t copyts = 0;
  int shortest = 0, isync = 0, re = 0;  // flags
  float dts_delta_threshold = 10.0f;
  int programid = 0;
  // What of the first input's own description every output takes over ("carry_metadata": its
  // container tags, recording time, chapters and cover picture; "date_from_file": the input file's
  // modification time as recording time when it has none) or leaves out ("strip_metadata": no tag,
  // chapter or cover at all, whatever set them).
  int carry_metadata = 0, date_from_file = 0, strip_metadata = 0;
  // "copy_compatible": an output stream whose source already has the codec, size, rate, pixel
  // format, sample rate and channels its encoder would give, within its bit rate, and that the
  // container takes, is copied instead of re-encoded.
  int copy_compatible = 0;
  // "loudness" (LUFS) and "true_peak" (dBTP): a measuring pass over the source's audio, then
  // the gain that brings it to the target, limited so that its true peak stays under the ceiling.
  std::optional<double> loudness;
  double true_peak = -1.0;
  // "audio_tracks": the audio tracks of the first input every output gets, each its own stream
  // with the output's audio settings, in the source's order: "all", "first", language codes
  // ("eng,fra") or track numbers from 1 ("1,3") (probe/StreamFacts.h). "" one stream, chosen as
  // the engine always did.
  std::string audio_tracks;
  // "subtitles": "copy" gives every output each subtitle stream of the inputs its container can
  // take (text converted to the container's kind, pictures copied); "none" no subtitle stream;
  // "" the engine's own choice of one stream.
  std::string subtitles;
  // Subtitles burnt into the picture: "burn_subtitles" (the absolute index of a subtitle stream
  // of input #0, text or picture; -1 none) or "burn_subtitles_file" (an external .srt/.ass file);
  // "burn_forced_only": only forced subtitles (the forced rectangles of a picture stream, all of
  // a stream whose disposition is forced).
  int burn_subtitles = -1;
  std::string burn_subtitles_file;
  int burn_forced_only = 0;

  // ---- diagnostics and passes
  int hex = 0, dump = 0, psnr = 0;  // flags
  int pass = 0;
  std::string passlogfile;
  // Private options of encoders and muxers taken by name (engine/EncoderOptions.h).
  std::vector<std::pair<std::string, std::string>> PrivateOptions;
  std::string vstats_file;
  int v = 1;
  int threads = 1;  // codec threads; kAutoThreads (0): the thread policy chooses them (engine/ThreadPolicy.h)
  // "pipeline": not 0 runs the conversion as a pipeline of stages on threads of their own
  // (reading and decoding, the picture and sound steps, encoding and writing; see the values
  // above for where the steps run), 0 on the run's thread alone. All give the same output.
  int pipeline = DefaultPipeline();
};

}  // namespace tessivane
