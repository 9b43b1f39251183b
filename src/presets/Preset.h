// Preset files: an output format written down as a JSON file that can be saved and shared
// (docs/presets.md is the schema). A preset names its container, its video and audio encoders and
// their settings; PresetOutputOptions makes the output record of a job from it and the source's
// picture. Reading is strict (TPresetError names the file, the field and what is wrong);
// CheckPresetWithLibraries then checks the preset against the encoders and muxers the loaded
// libraries have.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "component/OptionRecords.h"

namespace tessivane::presets {

inline constexpr int kPresetVersion = 1;

// A preset that cannot be used; the message is one line: "FILE: field 'FIELD': WHAT".
class TPresetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TVideoSettings {
  std::string Encoder;               // an encoder name ("libx264"), or "copy"
  std::optional<double> Quality;     // constant quality on the encoder's own scale (CRF)
  std::optional<int64_t> Bitrate;    // bits per second (mean bit rate); the other mode
  std::string Speed;                 // the encoder's speed preset ("medium", "8", ...); "" its default
  std::string Profile;               // "" the encoder's choice
  std::string Level;                 // "4.1"; libx264 only
  std::string PixelFormat;           // "yuv420p10le"; "" the encoder's choice for the source
  int MaxWidth = 0;                  // the largest picture; 0 no limit (never upscaled)
  int MaxHeight = 0;
  double MaxFrameRate = 0;           // a cap; 0 the source's rate kept
  int KeyframeInterval = 0;          // frames between keyframes at most; 0 the encoder's choice
  std::string Tag;                   // the codec tag in the container ("hvc1"); "" the muxer's
  std::map<std::string, std::string> Options;  // further private options of the encoder
  bool operator==(const TVideoSettings&) const = default;
};

struct TAudioSettings {
  std::string Encoder;             // an encoder name ("aac"), or "copy"
  std::optional<int64_t> Bitrate;  // bits per second
  std::optional<double> Quality;   // the encoder's own quality scale (libmp3lame: V0 ... V9)
  int Channels = 0;                // 0 the source's (as the encoder takes them)
  int SampleRate = 0;              // Hz; 0 the source's
  std::map<std::string, std::string> Options;
  // The source's tracks converted, each a stream of these settings: "all", language codes
  // ("eng,fra"), track numbers from 1 ("1,3"); "" the first (the default track), as before.
  std::string Tracks{};
  bool operator==(const TAudioSettings&) const = default;
};

// The quality a preset asks for in place of a fixed constant-quality value: the value is found by
// sample encodes scored against the source (quality/TargetQuality.h). Metric is "ssim" (0 ... 1,
// all planes) or "psnr" (dB).
struct TQualityTarget {
  std::string Metric;
  double Value = 0;
  bool operator==(const TQualityTarget&) const = default;
};

struct TPreset {
  std::string Name;
  std::string Description;
  std::string Container;  // the muxer's short name ("mp4", "matroska", "webm", "ipod", "flac", ...)
  std::string Extension;  // of the output files, without the dot
  std::optional<TVideoSettings> Video;  // none: no video written
  std::optional<TAudioSettings> Audio;  // none: no sound written
  bool Subtitles = false;               // the default subtitle stream copied (true) or left out
  std::string Metadata = "carry";       // "carry" or "strip"
  std::map<std::string, std::string> MuxerOptions;  // private options of the muxer ("movflags")
  std::optional<TQualityTarget> Target;             // "target": the video's quality found by search
  bool operator==(const TPreset&) const = default;
};

// Reads a preset from its JSON form; `file` names it in messages. Checks the form and the ranges
// that need no libraries. Throws TPresetError.
TPreset PresetFromJson(const nlohmann::ordered_json& json, const std::string& file);
TPreset PresetFromText(const std::string& text, const std::string& file);
// The preset's JSON form (every field that is set, in the schema's order) and its text: what
// `presets export` writes, two spaces of indent, a line feed at the end.
nlohmann::ordered_json PresetJson(const TPreset& preset);
std::string PresetText(const TPreset& preset);

// Checks the preset against the loaded libraries: the encoders exist and are of the right kind,
// the container exists and takes the encoders' codecs, the pixel format is one the video encoder
// takes, the quality and speed are in the encoder's range. Throws TPresetError.
void CheckPresetWithLibraries(const TPreset& preset, const std::string& file);

// The constant-quality scale of a video encoder: its option, its range (whole steps; a higher
// value is a lower quality) and the value a search starts from (the encoder's own default).
struct TQualityScale {
  std::string Option;
  double Min = 0, Max = 0;
  double Start = 0;
};
// The scale of `encoder`; none for an encoder without a constant-quality mode the presets know.
std::optional<TQualityScale> VideoQualityScale(const std::string& encoder);

// Checks a quality target: the metric is "ssim" or "psnr" and the value lies within its range
// (SSIM above 0 and below 1, PSNR 10 ... 99 dB). Throws TPresetError naming `file` and `field`.
void CheckQualityTarget(const TQualityTarget& target, const std::string& file, const std::string& field);

// What a command line changes in a preset for one batch (--quality, --bitrate, --speed).
struct TQualityOverride {
  std::optional<double> Quality;
  std::optional<int64_t> Bitrate;
  std::string Speed;
  bool Any() const { return Quality || Bitrate || !Speed.empty(); }
};
// Applies `change` to the preset's video (a quality or a bit rate given drops the preset's quality
// target: the number asked for wins); throws TPresetError (naming `file`) when the preset has
// no encoded video or its encoder has no such mode or value.
void ApplyQualityOverride(TPreset& preset, const TQualityOverride& change, const std::string& file);

// The mean video bit rate that makes a file of `bytes` for a source of `durationUs` with this
// preset's sound, for a two-pass run. Throws TPresetError (naming `file`) when the preset has no
// encoded video, its encoder has no two-pass mode, the sound's rate is not known (a copied or a
// quality-scaled track), or the size leaves the video less than 10 kbit/s.
int64_t TargetVideoBitrate(const TPreset& preset, int64_t bytes, int64_t durationUs, const std::string& file);

// The picture of a source, as the preset's sizing needs it.
struct TSourcePicture {
  int Width = -1;  // -1 unknown
  int Height = -1;
  double DisplayAspect = 0;  // 0: the picture's own (square pixels)
  int FrameRateNum = 0;
  int FrameRateDen = -1;
};

// The output picture size for a source: the display aspect kept (square pixels out), never larger
// than the source's picture nor the preset's limits, both sides even. {0, 0} when unknown.
std::pair<int, int> OutputPictureSize(const TVideoSettings& video, const TSourcePicture& source);

// The output record of a job with this preset. `twoPass` 1 or 2 for the passes of a two-pass run
// (with `passLogFile`), 0 a single pass.
TOutputOptions PresetOutputOptions(const TPreset& preset, const TSourcePicture& source, int pass = 0,
                                   const std::string& passLogFile = {});

// The option lines ("name=value") of the preset's output record, as PresetOutputOptions puts them
// into its ExtraOptions.
std::string PresetOptionLines(const TPreset& preset, int pass = 0, const std::string& passLogFile = {});

}  // namespace tessivane::presets
