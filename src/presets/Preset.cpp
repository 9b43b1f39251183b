/*
 * Reads encoding presets from JSON, checks them strictly, writes them back, and turns them into
 * the output settings and option lines of an encode. PresetFromText parses and hands over to
 * PresetFromJson, which reads each object through a TReader and judges encoder settings by the one
 * static table behind FindTraits. CheckPresetWithLibraries is a separate step that asks the media
 * libraries whether encoders, container and options exist; the reading functions do not call it.
 * TargetVideoBitrate and ApplyQualityOverride bring in wishes from outside the preset, and
 * PresetOutputOptions builds the result. Bad input ends in a thrown TPresetError naming the source
 * and mostly the field.
 */
#include "presets/Preset.h"

#include "probe/StreamFacts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <sstream>
#include <string_view>
#include <vector>

#include "medialib/MediaLib.h"
#include "probe/StreamFacts.h"

namespace tessivane::presets {

using Json = nlohmann::ordered_json;

namespace {

// What the presets know of an encoder beyond the libraries: its quality scale and speed presets.
struct TEncoderTraits {
  const char* Name;
  const char* QualityOption;  // null: no constant-quality mode
  // Both ends are allowed values. The rows without a QualityOption hold 0 and 0 here, so test
  // QualityOption before using the range.
  double QualityMin, QualityMax;
  const char* SpeedOption;     // null: no speed presets
  std::vector<std::string> SpeedNames;  // empty: a whole number in SpeedMin ... SpeedMax
  // Read only when SpeedOption is set and SpeedNames is empty; the other rows hold 0 and 0.
  int SpeedMin, SpeedMax;
  // Makes PresetOptionLines write "b=0" after the quality option.
  bool QualityNeedsZeroBitrate;  // constant quality only with the mean bit rate 0
  // False for the lossless encoders flac and alac. An encoder without a row is not refused a bit
  // rate, as nothing is known against it.
  bool TakesBitrate;
  bool TakesProfile;
  // True for libx264 alone, so a preset read here can carry a level only with that encoder.
  // PresetOptionLines relies on this when it writes the level in that encoder's form.
  bool TakesLevel;
};

const std::vector<std::string> kX26xSpeeds = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                              "medium",    "slow",      "slower",   "veryslow", "placebo"};

// Built on the first call and kept until the program ends, so pointers into it stay valid. The
// rows are positional: a new field in TEncoderTraits must get its value in every row at the same
// place.
const std::vector<TEncoderTraits>& EncoderTraits() {
  static const std::vector<TEncoderTraits> table = {
      {"libx264", "crf", 0, 51, "preset", kX26xSpeeds, 0, 0, false, true, true, true},
      {"libx265", "crf", 0, 51, "preset", kX26xSpeeds, 0, 0, false, true, true, false},
      {"libsvtav1", "crf", 1, 63, "preset", {}, 0, 13, false, true, false, false},
      {"libaom-av1", "crf", 0, 63, "cpu-used", {}, 0, 8, true, true, false, false},
      {"libvpx-vp9", "crf", 0, 63, "cpu-used", {}, -8, 8, true, true, false, false},
      {"libmp3lame", "aq", 0, 9, nullptr, {}, 0, 0, false, true, false, false},
      {"libvorbis", "aq", -1, 10, nullptr, {}, 0, 0, false, true, false, false},
      {"aac", nullptr, 0, 0, nullptr, {}, 0, 0, false, true, true, false},
      {"libopus", nullptr, 0, 0, nullptr, {}, 0, 0, false, true, false, false},
      {"flac", nullptr, 0, 0, nullptr, {}, 0, 0, false, false, false, false},
      {"alac", nullptr, 0, 0, nullptr, {}, 0, 0, false, false, false, false},
  };
  return table;
}

// Where a search for a quality target starts: the encoders' own default values.
double QualityStart(const std::string& encoder) {
  // Each start value must lie inside the encoder's quality range in the table. A new video encoder
  // with a quality mode falls through to the last return unless it gets a line here.
  if (encoder == "libx264") return 23;
  if (encoder == "libx265") return 28;
  if (encoder == "libsvtav1") return 35;
  return 32;  // libaom-av1, libvpx-vp9
}

// Null means that the table has no row, not that the encoder does not exist. Callers must test for
// it: quality, speed and level are then refused, a bit rate and free options are let through.
const TEncoderTraits* FindTraits(const std::string& encoder) {
  for (const auto& traits : EncoderTraits())
    if (encoder == traits.Name) return &traits;
  return nullptr;
}

// Every message starts with the source's name. With the field "video.tag" it reads "x.json: field
// 'video.tag': ...", with an empty field just "x.json: ...". Being [[noreturn]], it lets callers
// use a pointer right after the check that refuses null.
[[noreturn]] void Refuse(const std::string& file, const std::string& field, const std::string& what) {
  throw TPresetError(file + ": " + (field.empty() ? std::string() : "field '" + field + "': ") + what);
}

std::string NumberText(double value) {
  // The limit of 1e15 keeps the cast inside int64_t; larger whole numbers take the stream below.
  if (value == std::floor(value) && std::fabs(value) < 1e15) return std::to_string(static_cast<int64_t>(value));
  std::ostringstream text;
  // 15 significant digits hide the binary rounding of a double: 0.98 prints as "0.98", not as
  // 0.97999....
  text.precision(15);
  text << value;
  return text.str();
}

// One object of the preset, read strictly (unknown members refused, types checked).
class TReader {
 public:
  // The path ends in a dot ("video.") or is empty for the outermost object, so a member's full
  // name is just path plus name. Only a reference to the object is kept, so the JSON must outlive
  // the reader.
  TReader(const Json& object, std::string file, std::string path, std::initializer_list<std::string_view> known)
      : object_(object), file_(std::move(file)), path_(std::move(path)) {
    // Cuts the closing dot, so that the message names "video" and not "video.".
    if (!object_.is_object()) Refuse(file_, path_.empty() ? "" : path_.substr(0, path_.size() - 1), "must be an object");
    // A misspelt member would otherwise be ignored silently and its default used. A new field must
    // therefore be added to the caller's list as well as read there.
    for (auto it = object_.begin(); it != object_.end(); ++it)
      if (std::find(known.begin(), known.end(), it.key()) == known.end()) Refuse(file_, path_ + it.key(), "unknown field");
  }
  // A member set to null counts as missing, so "quality": null is the same as no quality at all,
  // also in the checks for members that do not go together.
  const Json* Find(const char* name) const {
    const auto it = object_.find(name);
    return it == object_.end() || it->is_null() ? nullptr : &*it;
  }
  std::string Field(const char* name) const { return path_ + name; }
  [[noreturn]] void Wrong(const char* name, const std::string& what) const { Refuse(file_, Field(name), what); }

  // An optional text that is missing and one given as "" both return empty. `required` refuses
  // only the missing one, so callers that need content test for empty themselves.
  std::string Text(const char* name, bool required = false) const {
    const Json* value = Find(name);
    if (!value) {
      if (required) Wrong(name, "missing");
      return {};
    }
    if (!value->is_string()) Wrong(name, "must be a text");
    return value->get<std::string>();
  }
  // The result is cast to Int unchecked after the range test, so min and max must themselves fit
  // Int. Empty means missing, which lets callers tell it from a given 0.
  template <typename Int>
  std::optional<Int> Whole(const char* name, int64_t min, int64_t max) const {
    const Json* value = Find(name);
    if (!value) return std::nullopt;
    // Goes by how the number is written: 30 passes, 30.0 is a floating-point number in JSON and is
    // refused.
    if (!value->is_number_integer()) Wrong(name, "must be a whole number");
    // An unsigned value above INT64_MAX would turn negative in the conversion:
    // 18446744073709551615 would become -1. Held at INT64_MAX it fails the upper limit instead,
    // and the message then shows the held value.
    const int64_t number = value->is_number_unsigned() && value->get<uint64_t>() > INT64_MAX ? INT64_MAX : value->get<int64_t>();
    if (number < min || number > max)
      Wrong(name, std::to_string(number) + " is out of range (" + std::to_string(min) + " ... " + std::to_string(max) + ")");
    return static_cast<Int>(number);
  }
  std::optional<double> Number(const char* name, double min, double max) const {
    const Json* value = Find(name);
    if (!value) return std::nullopt;
    if (!value->is_number()) Wrong(name, "must be a number");
    const double number = value->get<double>();
    // Written as a negation so that NaN, for which every comparison is false, is refused too.
    if (!(number >= min && number <= max))
      Wrong(name, NumberText(number) + " is out of range (" + NumberText(min) + " ... " + NumberText(max) + ")");
    return number;
  }
  bool Boolean(const char* name, bool fallback) const {
    const Json* value = Find(name);
    if (!value) return fallback;
    if (!value->is_boolean()) Wrong(name, "must be true or false");
    return value->get<bool>();
  }
  // The map sorts by name, so the options later come out in alphabetical order, not in the order
  // of the file.
  std::map<std::string, std::string> Options(const char* name) const {
    std::map<std::string, std::string> options;
    const Json* value = Find(name);
    if (!value) return options;
    if (!value->is_object()) Wrong(name, "must be an object of texts");
    for (auto it = value->begin(); it != value->end(); ++it) {
      // PresetOptionLines writes each option as name=value on a line of its own. A "=" in the name
      // would move the split, and a line break here or in the value would start another option. A
      // "=" in the value is allowed.
      if (it.key().empty() || it.key().find_first_of("=\r\n") != std::string::npos)
        Refuse(file_, Field(name), "'" + it.key() + "' is no option name");
      if (!it->is_string()) Refuse(file_, Field(name) + "." + it.key(), "must be a text");
      const std::string text = it->get<std::string>();
      if (text.find_first_of("\r\n") != std::string::npos) Refuse(file_, Field(name) + "." + it.key(), "must be one line");
      options[it.key()] = text;
    }
    return options;
  }

 private:
  const Json& object_;
  std::string file_;
  std::string path_;
};

// In bit/s. It also fits a 32-bit int, to which PresetOutputOptions narrows the bit rate.
constexpr int64_t kMaxBitrate = 1'000'000'000;

// An empty speed means that none was chosen and passes for any encoder. Otherwise the table
// decides: a name from SpeedNames where there is a list, else a whole number in the range, such as
// "6" for libsvtav1 with its 0 ... 13.
void CheckSpeed(const TEncoderTraits* traits, const std::string& speed, const std::string& encoder,
                const std::string& file, const std::string& field) {
  if (speed.empty()) return;
  if (!traits || !traits->SpeedOption) Refuse(file, field, "encoder '" + encoder + "' has no speed presets");
  if (!traits->SpeedNames.empty()) {
    if (std::find(traits->SpeedNames.begin(), traits->SpeedNames.end(), speed) == traits->SpeedNames.end()) {
      std::string names;
      for (const auto& n : traits->SpeedNames) names += (names.empty() ? "" : ", ") + n;
      Refuse(file, field, "'" + speed + "' is no speed preset of " + encoder + " (" + names + ")");
    }
    return;
  }
  char* end = nullptr;
  const long number = std::strtol(speed.c_str(), &end, 10);
  // The number must use up the whole text: "6x" stops at the x and is refused. A number too large
  // for long comes back as the largest long and so fails the range.
  if (end == speed.c_str() || *end != '\0' || number < traits->SpeedMin || number > traits->SpeedMax)
    Refuse(file, field, "'" + speed + "' is no speed preset of " + encoder + " (" + std::to_string(traits->SpeedMin) +
                            " ... " + std::to_string(traits->SpeedMax) + ")");
}

// The encoder's own range, ends included. For libsvtav1 a quality of 1 passes and 0 is refused,
// while libx264 takes 0.
void CheckQuality(const TEncoderTraits* traits, double quality, const std::string& encoder, const std::string& file,
                  const std::string& field) {
  if (!traits || !traits->QualityOption) Refuse(file, field, "encoder '" + encoder + "' has no constant-quality mode");
  if (quality < traits->QualityMin || quality > traits->QualityMax)
    Refuse(file, field, NumberText(quality) + " is out of range for " + encoder + " (" + NumberText(traits->QualityMin) +
                            " ... " + NumberText(traits->QualityMax) + ")");
}

// Exactly one measure must be given. The loop overwrites the target with each one found, so the
// count, not the target, shows whether there were none or two.
TQualityTarget ReadTarget(const Json& json, const std::string& file) {
  const TReader r(json, file, "target.", {"ssim", "psnr"});
  TQualityTarget target;
  int given = 0;
  for (const char* metric : {"ssim", "psnr"}) {
    const Json* value = r.Find(metric);
    if (!value) continue;
    if (!value->is_number()) r.Wrong(metric, "must be a number");
    target = {metric, value->get<double>()};
    ++given;
  }
  if (given != 1) Refuse(file, "target", "give one of ssim or psnr");
  // The value's range is checked by the same function that callers outside the preset file can
  // use, here with the field name "target.ssim" or "target.psnr".
  CheckQualityTarget(target, file, "target." + target.Metric);
  return target;
}

// Reads all fields first, then checks how they fit together and to the encoder. Unset numbers
// become 0 and unset texts empty, except quality and bitrate, which stay optional because 0 is a
// real quality.
TVideoSettings ReadVideo(const Json& json, const std::string& file) {
  const TReader r(json, file, "video.",
                  {"encoder", "quality", "bitrate", "speed", "profile", "level", "pixel_format", "max_width",
                   "max_height", "max_frame_rate", "keyframe_interval", "tag", "options"});
  TVideoSettings v;
  v.Encoder = r.Text("encoder", true);
  if (v.Encoder.empty()) r.Wrong("encoder", "must not be empty");
  // Only a rough bound, as the encoder's scale is not looked up yet; CheckQuality applies the real
  // range further down.
  v.Quality = r.Number("quality", -100, 1000);
  v.Bitrate = r.Whole<int64_t>("bitrate", 1000, kMaxBitrate);
  v.Speed = r.Text("speed");
  v.Profile = r.Text("profile");
  v.Level = r.Text("level");
  v.PixelFormat = r.Text("pixel_format");
  v.MaxWidth = r.Whole<int>("max_width", 16, 16384).value_or(0);
  v.MaxHeight = r.Whole<int>("max_height", 16, 16384).value_or(0);
  v.MaxFrameRate = r.Number("max_frame_rate", 1, 1000).value_or(0);
  v.KeyframeInterval = r.Whole<int>("keyframe_interval", 1, 10000).value_or(0);
  v.Tag = r.Text("tag");
  v.Options = r.Options("options");
  // Tag is missing from this list on purpose: it belongs to the container and may be changed on a
  // copied stream. The test asks Find and not the values, so even a given 0 or empty text is
  // refused.
  if (v.Encoder == "copy") {
    for (const char* name : {"quality", "bitrate", "speed", "profile", "level", "pixel_format", "max_width",
                             "max_height", "max_frame_rate", "keyframe_interval", "options"})
      if (r.Find(name)) r.Wrong(name, "a copied stream is not encoded (video.encoder is \"copy\")");
    return v;
  }
  if (v.Quality && v.Bitrate) r.Wrong("bitrate", "give either quality or bitrate, not both");
  const TEncoderTraits* traits = FindTraits(v.Encoder);
  if (v.Quality) CheckQuality(traits, *v.Quality, v.Encoder, file, r.Field("quality"));
  // Only a row that rules it out refuses the bit rate; an encoder without a row passes.
  if (v.Bitrate && traits && !traits->TakesBitrate) r.Wrong("bitrate", "encoder '" + v.Encoder + "' takes no bit rate");
  CheckSpeed(traits, v.Speed, v.Encoder, file, r.Field("speed"));
  if (!v.Level.empty()) {
    if (!traits || !traits->TakesLevel) r.Wrong("level", "not supported with encoder '" + v.Encoder + "'");
    char* end = nullptr;
    // The text must be a number to its end: "4.1" passes, "4.1b" stops at the b and is refused.
    // The text is kept as given and converted again in PresetOptionLines.
    const double level = std::strtod(v.Level.c_str(), &end);
    if (end == v.Level.c_str() || *end != '\0' || level < 1 || level > 6.2) r.Wrong("level", "'" + v.Level + "' is no level (1 ... 6.2)");
  }
  if (!v.Tag.empty() && v.Tag.size() != 4) r.Wrong("tag", "'" + v.Tag + "' must be four characters");
  return v;
}

// Works like ReadVideo, but `tracks` is also allowed with "copy", since it concerns which tracks
// are taken and not how they are encoded.
TAudioSettings ReadAudio(const Json& json, const std::string& file) {
  const TReader r(json, file, "audio.",
                  {"encoder", "bitrate", "quality", "channels", "sample_rate", "options", "tracks"});
  TAudioSettings a;
  a.Encoder = r.Text("encoder", true);
  if (a.Encoder.empty()) r.Wrong("encoder", "must not be empty");
  a.Tracks = r.Text("tracks");
  // "first" is stored as empty, the same as a missing rule, so PresetJson leaves it out again.
  if (a.Tracks == "first") a.Tracks.clear();
  // Checks the text as written in the file, since a.Tracks may just have been cleared.
  if (r.Find("tracks"))
    if (const std::string problem = AudioTrackRuleProblem(r.Text("tracks")); !problem.empty()) r.Wrong("tracks", problem);
  a.Bitrate = r.Whole<int64_t>("bitrate", 6000, 1'536'000);
  a.Quality = r.Number("quality", -100, 1000);
  a.Channels = r.Whole<int>("channels", 1, 8).value_or(0);
  a.SampleRate = r.Whole<int>("sample_rate", 8000, 384000).value_or(0);
  a.Options = r.Options("options");
  if (a.Encoder == "copy") {
    for (const char* name : {"bitrate", "quality", "channels", "sample_rate", "options"})
      if (r.Find(name)) r.Wrong(name, "a copied stream is not encoded (audio.encoder is \"copy\")");
    return a;
  }
  if (a.Quality && a.Bitrate) r.Wrong("bitrate", "give either quality or bitrate, not both");
  const TEncoderTraits* traits = FindTraits(a.Encoder);
  if (a.Quality) CheckQuality(traits, *a.Quality, a.Encoder, file, r.Field("quality"));
  if (a.Bitrate && traits && !traits->TakesBitrate) r.Wrong("bitrate", "encoder '" + a.Encoder + "' takes no bit rate");
  return a;
}

// Starts from an explicit object, so that an empty map gives {} and not null.
Json OptionsJson(const std::map<std::string, std::string>& options) {
  Json json = Json::object();
  for (const auto& [name, value] : options) json[name] = value;
  return json;
}

// The codec of an encoder the libraries have, of `kind`; else the refusal.
const AVCodec* EncoderOf(const std::string& name, AVMediaType kind, const std::string& file, const std::string& field) {
  const AVCodec* codec = ff::avcodec_find_encoder_by_name(name.c_str());
  if (!codec || !ff::av_codec_is_encoder(codec)) Refuse(file, field, "unknown encoder '" + name + "'");
  // Catches an encoder named in the wrong section, such as "aac" under video.
  if (codec->type != kind)
    Refuse(file, field, "'" + name + "' is no " + (kind == AVMEDIA_TYPE_VIDEO ? "video" : "audio") + " encoder");
  return codec;
}

// The query answers 1 for yes, 0 for no and a negative number when the muxer cannot tell. Yes
// passes, no is refused, and the third case passes only for the muxer's default video or audio
// codec.
void CheckContainerTakes(const AVOutputFormat* muxer, const AVCodec* codec, const std::string& file,
                         const std::string& field, const std::string& container) {
  const int takes = ff::avformat_query_codec(muxer, codec->id, FF_COMPLIANCE_NORMAL);
  // A muxer without a codec list answers for its own codecs only.
  const bool own = codec->id == muxer->video_codec || codec->id == muxer->audio_codec;
  if (takes == 1 || (takes < 0 && own)) return;
  Refuse(file, field,
         std::string("container '") + container + "' cannot take " + ff::avcodec_get_name(codec->id) + " (encoder '" +
             codec->name + "')");
}

// Looks an option up in a class without creating an encoder or muxer. The search flag says that
// the object is only a pointer to a class pointer, which is why the address of the local variable
// is handed over.
bool ClassKnows(const AVClass* cls, const std::string& name) {
  if (!cls) return false;
  const AVClass* object = cls;
  const AVOption* option = ff::av_opt_find(&object, name.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
  // Named constants are values that an option can take, not options that can be set.
  return option && option->type != AV_OPT_TYPE_CONST;
}

// A name may belong to the encoder itself or to the options common to all codecs. Only the names
// are checked; a bad value passes here.
void CheckEncoderOptions(const AVCodec* codec, const std::map<std::string, std::string>& options,
                         const std::string& file, const std::string& field) {
  for (const auto& [name, value] : options)
    if (!ClassKnows(codec->priv_class, name) && !ClassKnows(ff::avcodec_get_class(), name))
      Refuse(file, field + "." + name, std::string("encoder '") + codec->name + "' has no option '" + name + "'");
}

}  // namespace

// Each check throws at the first problem, so a returned preset has passed all of them. The video
// part is read before the target, whose checks depend on it.
TPreset PresetFromJson(const Json& json, const std::string& file) {
  const TReader r(json, file, "",
                  {"version", "name", "description", "container", "extension", "video", "audio", "subtitles",
                   "metadata", "muxer_options", "target"});
  const auto version = r.Whole<int>("version", 1, 1'000'000);
  if (!version) r.Wrong("version", "missing");
  // Older versions are accepted and read by the same rules; a newer one is refused before any
  // other field is read, though unknown fields are reported even earlier.
  if (*version > kPresetVersion)
    r.Wrong("version", std::to_string(*version) + " is newer than this program reads (" + std::to_string(kPresetVersion) + ")");
  TPreset p;
  p.Name = r.Text("name", true);
  if (p.Name.empty() || p.Name.find_first_of("/\\\r\n") != std::string::npos)
    r.Wrong("name", "must be a non-empty name without slashes or line breaks");
  p.Description = r.Text("description");
  p.Container = r.Text("container", true);
  p.Extension = r.Text("extension", true);
  if (p.Extension.empty() || p.Extension.find_first_of("./\\ ") != std::string::npos)
    r.Wrong("extension", "must be a file extension without the dot");
  if (const Json* video = r.Find("video")) p.Video = ReadVideo(*video, file);
  if (const Json* audio = r.Find("audio")) p.Audio = ReadAudio(*audio, file);
  if (!p.Video && !p.Audio) r.Wrong("video", "a preset writes video, audio or both (both are missing)");
  const std::string subtitles = r.Text("subtitles");
  if (!subtitles.empty() && subtitles != "copy" && subtitles != "none") r.Wrong("subtitles", "must be \"copy\" or \"none\"");
  // Missing, empty and "none" all mean no subtitles.
  p.Subtitles = subtitles == "copy";
  p.Metadata = r.Text("metadata");
  if (p.Metadata.empty()) p.Metadata = "carry";
  if (p.Metadata != "carry" && p.Metadata != "strip") r.Wrong("metadata", "must be \"carry\" or \"strip\"");
  p.MuxerOptions = r.Options("muxer_options");
  if (const Json* target = r.Find("target")) {
    p.Target = ReadTarget(*target, file);
    // The target is met by moving the encoder's quality value, so it needs an encoder with such a
    // scale. A video.quality beside the target is allowed, a fixed bit rate is not.
    if (!p.Video || p.Video->Encoder == "copy" || !VideoQualityScale(p.Video->Encoder))
      r.Wrong("target", "a quality target needs a video encoder with a constant-quality mode");
    if (p.Video->Bitrate) r.Wrong("target", "a quality target does not go with video.bitrate");
  }
  return p;
}

TPreset PresetFromText(const std::string& text, const std::string& file) {
  Json json;
  // Only errors of the JSON syntax are turned into a refusal here; those of the content come from
  // PresetFromJson, which is called outside the try.
  try {
    json = Json::parse(text);
  } catch (const Json::parse_error& e) {
    Refuse(file, "", std::string("not JSON: ") + e.what());
  }
  return PresetFromJson(json, file);
}

// The reverse of PresetFromJson: settings at their unset value are left out, and reading the
// result gives them back as unset. The ordered JSON type keeps members in the order written here.
// The version is the current one, whatever the preset was read from.
Json PresetJson(const TPreset& p) {
  Json json;
  json["version"] = kPresetVersion;
  json["name"] = p.Name;
  if (!p.Description.empty()) json["description"] = p.Description;
  json["container"] = p.Container;
  json["extension"] = p.Extension;
  if (p.Video) {
    const TVideoSettings& v = *p.Video;
    Json video;
    video["encoder"] = v.Encoder;
    // Tests whether a quality is present, not its value, so a quality of 0 is written. The sizes
    // and rates below use 0 for unset and are left out then.
    if (v.Quality) video["quality"] = *v.Quality;
    if (v.Bitrate) video["bitrate"] = *v.Bitrate;
    if (!v.Speed.empty()) video["speed"] = v.Speed;
    if (!v.Profile.empty()) video["profile"] = v.Profile;
    if (!v.Level.empty()) video["level"] = v.Level;
    if (!v.PixelFormat.empty()) video["pixel_format"] = v.PixelFormat;
    if (v.MaxWidth) video["max_width"] = v.MaxWidth;
    if (v.MaxHeight) video["max_height"] = v.MaxHeight;
    if (v.MaxFrameRate) video["max_frame_rate"] = v.MaxFrameRate;
    if (v.KeyframeInterval) video["keyframe_interval"] = v.KeyframeInterval;
    if (!v.Tag.empty()) video["tag"] = v.Tag;
    if (!v.Options.empty()) video["options"] = OptionsJson(v.Options);
    json["video"] = std::move(video);
  }
  if (p.Audio) {
    const TAudioSettings& a = *p.Audio;
    Json audio;
    audio["encoder"] = a.Encoder;
    if (a.Bitrate) audio["bitrate"] = *a.Bitrate;
    if (a.Quality) audio["quality"] = *a.Quality;
    if (a.Channels) audio["channels"] = a.Channels;
    if (a.SampleRate) audio["sample_rate"] = a.SampleRate;
    if (!a.Options.empty()) audio["options"] = OptionsJson(a.Options);
    if (!a.Tracks.empty()) audio["tracks"] = a.Tracks;
    json["audio"] = std::move(audio);
  }
  json["subtitles"] = p.Subtitles ? "copy" : "none";
  json["metadata"] = p.Metadata;
  if (!p.MuxerOptions.empty()) json["muxer_options"] = OptionsJson(p.MuxerOptions);
  // The inner braces are one name and value pair, which makes an object such as {"ssim": 0.98}.
  if (p.Target) json["target"] = {{p.Target->Metric, p.Target->Value}};
  return json;
}

std::string PresetText(const TPreset& preset) {
  // Indents by two spaces and keeps non-ASCII characters as they are. With the strict handler,
  // text that is not valid UTF-8 throws instead of being replaced.
  return PresetJson(preset).dump(2, ' ', false, Json::error_handler_t::strict) + "\n";
}

// Covers what depends on the libraries the program runs with. Copied streams are skipped: their
// codec comes from the source, which is not known here.
void CheckPresetWithLibraries(const TPreset& p, const std::string& file) {
  const AVOutputFormat* muxer = ff::av_guess_format(p.Container.c_str(), nullptr, nullptr);
  // The library's search ignores case, so the found name is compared exactly: "MP4" finds the mp4
  // muxer and is still refused.
  if (!muxer || p.Container != muxer->name) Refuse(file, "container", "unknown container '" + p.Container + "'");
  if (p.Video && p.Video->Encoder != "copy") {
    const TVideoSettings& v = *p.Video;
    const AVCodec* codec = EncoderOf(v.Encoder, AVMEDIA_TYPE_VIDEO, file, "video.encoder");
    CheckContainerTakes(muxer, codec, file, "video.encoder", p.Container);
    if (!v.PixelFormat.empty()) {
      const AVPixelFormat format = ff::av_get_pix_fmt(v.PixelFormat.c_str());
      if (format == AV_PIX_FMT_NONE) Refuse(file, "video.pixel_format", "unknown pixel format '" + v.PixelFormat + "'");
      // An encoder without a list of formats does not say what it takes, so any known format
      // passes. The list ends with AV_PIX_FMT_NONE.
      bool takes = !codec->pix_fmts;
      for (const AVPixelFormat* f = codec->pix_fmts; f && *f != AV_PIX_FMT_NONE; ++f) takes = takes || *f == format;
      if (!takes) Refuse(file, "video.pixel_format", "encoder '" + v.Encoder + "' cannot take pixel format '" + v.PixelFormat + "'");
    }
    if (!v.Profile.empty() && !ClassKnows(codec->priv_class, "profile") && !ClassKnows(ff::avcodec_get_class(), "profile"))
      Refuse(file, "video.profile", "encoder '" + v.Encoder + "' has no profiles");
    CheckEncoderOptions(codec, v.Options, file, "video.options");
  }
  if (p.Audio && p.Audio->Encoder != "copy") {
    const TAudioSettings& a = *p.Audio;
    const AVCodec* codec = EncoderOf(a.Encoder, AVMEDIA_TYPE_AUDIO, file, "audio.encoder");
    CheckContainerTakes(muxer, codec, file, "audio.encoder", p.Container);
    // As with the pixel formats, no list means no check. This list ends with a 0.
    if (a.SampleRate && codec->supported_samplerates) {
      bool takes = false;
      for (const int* rate = codec->supported_samplerates; *rate; ++rate) takes = takes || *rate == a.SampleRate;
      if (!takes) Refuse(file, "audio.sample_rate", "encoder '" + a.Encoder + "' cannot take " + std::to_string(a.SampleRate) + " Hz");
    }
    CheckEncoderOptions(codec, a.Options, file, "audio.options");
  }
  for (const auto& [name, value] : p.MuxerOptions)
    if (!ClassKnows(muxer->priv_class, name) && !ClassKnows(ff::avformat_get_class(), name))
      Refuse(file, "muxer_options." + name, "container '" + p.Container + "' has no option '" + name + "'");
}

// The mean video bit rate with which the whole file comes to about `bytes`. Example: 10,000,000
// bytes for 60 s with 128,000 bit/s sound give 9,998,000 * 8 / 60 = 1,333,066, less 12,000 and
// 128,000, so 1,193,066 bit/s.
int64_t TargetVideoBitrate(const TPreset& preset, int64_t bytes, int64_t durationUs, const std::string& file) {
  if (!preset.Video || preset.Video->Encoder == "copy")
    Refuse(file, "video", "preset '" + preset.Name + "' encodes no video: --target-size does not apply");
  const std::string& encoder = preset.Video->Encoder;
  // The encoders whose second pass reads the first one's statistics through the libraries.
  if (encoder != "libx264" && encoder != "libvpx-vp9" && encoder != "libaom-av1")
    Refuse(file, "video.encoder", "encoder '" + encoder + "' has no two-pass mode for --target-size");
  // Also keeps the division below from a zero or negative time.
  if (durationUs <= 0) throw TPresetError(file + ": the source's duration is not known: --target-size needs it");
  int64_t audio = 0;
  if (preset.Audio) {
    // The sound's share must be known beforehand to be subtracted. A preset without audio
    // subtracts nothing.
    if (!preset.Audio->Bitrate)
      Refuse(file, "audio.bitrate", "--target-size needs the sound's bit rate (a copied or quality-scaled track has none)");
    audio = *preset.Audio->Bitrate;
  }
  // What the container adds to the streams: its header, and an index entry and a block header
  // for every packet (MP4 and Matroska take 12 to 16 bytes a packet: about 12 kbit/s for 30
  // pictures and 47 AAC frames a second).
  constexpr double kHeaderBytes = 2000;
  constexpr double kIndexRate = 12000;
  const double seconds = static_cast<double>(durationUs) / 1e6;
  const double video =
      (static_cast<double>(bytes) - kHeaderBytes) * 8.0 / seconds - kIndexRate - static_cast<double>(audio);
  // Also catches a negative result, when the sound and the container alone exceed the size.
  if (video < 10000) throw TPresetError(file + ": --target-size leaves the video less than 10 kbit/s");
  return static_cast<int64_t>(video);
}

// The scale a search for a quality target can move along: option name, range and start value.
// Empty for encoders without one. The two audio encoders are ruled out by name because the table
// does not tell audio from video.
std::optional<TQualityScale> VideoQualityScale(const std::string& encoder) {
  const TEncoderTraits* traits = FindTraits(encoder);
  if (!traits || !traits->QualityOption || encoder == "libmp3lame" || encoder == "libvorbis") return std::nullopt;
  return TQualityScale{traits->QualityOption, traits->QualityMin, traits->QualityMax, QualityStart(encoder)};
}

void CheckQualityTarget(const TQualityTarget& target, const std::string& file, const std::string& field) {
  if (target.Metric == "ssim") {
    // An SSIM of 1 would mean an identical picture, so both ends are excluded, unlike the PSNR
    // range. The negated form refuses NaN in both.
    if (!(target.Value > 0 && target.Value < 1))
      Refuse(file, field, NumberText(target.Value) + " is out of range (an SSIM above 0 and below 1)");
  } else if (target.Metric == "psnr") {
    if (!(target.Value >= 10 && target.Value <= 99))
      Refuse(file, field, NumberText(target.Value) + " is out of range (a PSNR of 10 ... 99 dB)");
  } else {
    Refuse(file, field, "'" + target.Metric + "' is no quality measure (ssim or psnr)");
  }
}

// Changes the preset in place, with the same encoder checks as for a file. Quality and bit rate
// replace each other; when both are given, the bit rate is applied last and stays.
void ApplyQualityOverride(TPreset& preset, const TQualityOverride& change, const std::string& file) {
  if (!change.Any()) return;
  // A fixed quality or bit rate contradicts a search for a target, so it is dropped. A change of
  // speed alone keeps the target.
  if (change.Quality || change.Bitrate) preset.Target.reset();
  if (!preset.Video || preset.Video->Encoder == "copy")
    Refuse(file, "video", "preset '" + preset.Name + "' encodes no video: --quality, --bitrate and --speed do not apply");
  TVideoSettings& v = *preset.Video;
  const TEncoderTraits* traits = FindTraits(v.Encoder);
  if (change.Quality) {
    CheckQuality(traits, *change.Quality, v.Encoder, file, "video.quality");
    v.Quality = change.Quality;
    v.Bitrate.reset();
  }
  if (change.Bitrate) {
    if (traits && !traits->TakesBitrate) Refuse(file, "video.bitrate", "encoder '" + v.Encoder + "' takes no bit rate");
    v.Bitrate = change.Bitrate;
    v.Quality.reset();
  }
  if (!change.Speed.empty()) {
    CheckSpeed(traits, change.Speed, v.Encoder, file, "video.speed");
    v.Speed = change.Speed;
  }
}

// The scale starts at 1 and only falls, so pictures are never enlarged; the stricter limit wins
// and both sides share it. With limits of 1280 and 720, an upright 1080x1920 becomes 720x1280. An
// unknown source size gives {0, 0}, which callers must take as no size.
std::pair<int, int> OutputPictureSize(const TVideoSettings& video, const TSourcePicture& source) {
  if (source.Width <= 0 || source.Height <= 0) return {0, 0};
  // The limits hold for the picture's long and short side, so an upright phone picture gets the
  // same size as one held level.
  double scale = 1.0;
  const int long_side = std::max(source.Width, source.Height), short_side = std::min(source.Width, source.Height);
  const int long_limit = std::max(video.MaxWidth, video.MaxHeight), short_limit = std::min(video.MaxWidth, video.MaxHeight);
  if (long_limit > 0 && long_side > long_limit) scale = std::min(scale, static_cast<double>(long_limit) / long_side);
  if (short_limit > 0 && short_side > short_limit) scale = std::min(scale, static_cast<double>(short_limit) / short_side);
  // The nearest even side, never above the source's own (an odd side loses its last line).
  const auto even = [](double side, int source_side) {
    // Without scaling, a side of 853 would round to 854 and is held at 852.
    const int value = std::min(static_cast<int>(std::lround(side / 2.0)) * 2, source_side / 2 * 2);
    // The floor of 2 comes last: a side of 1 would otherwise become 0.
    return std::max(2, value);
  };
  return {even(source.Width * scale, source.Width), even(source.Height * scale, source.Height)};
}

// One name=value line for each option: video, then audio, then muxer. Copied streams add nothing
// of their own. A pass of 0 means a single pass and writes no pass options.
std::string PresetOptionLines(const TPreset& p, int pass, const std::string& passLogFile) {
  std::string lines;
  const auto add = [&](const std::string& name, const std::string& value) { lines += name + "=" + value + "\n"; };
  if (p.Video && p.Video->Encoder != "copy") {
    const TVideoSettings& v = *p.Video;
    const TEncoderTraits* traits = FindTraits(v.Encoder);
    if (!v.PixelFormat.empty()) add("pix_fmt", v.PixelFormat);
    if (v.Quality && traits && traits->QualityOption) {
      add(traits->QualityOption, NumberText(*v.Quality));
      // These encoders would otherwise treat the quality together with a bit rate and not as
      // constant quality alone.
      if (traits->QualityNeedsZeroBitrate) add("b", "0");
    }
    if (!v.Speed.empty() && traits && traits->SpeedOption) add(traits->SpeedOption, v.Speed);
    if (!v.Profile.empty()) add("profile", v.Profile);
    // libx264 takes the level of the common option (a whole number: 4.1 is 41).
    if (!v.Level.empty()) add("level", std::to_string(static_cast<int>(std::lround(std::strtod(v.Level.c_str(), nullptr) * 10))));
    // Free options follow the named settings, so a name used by both appears twice, the free one
    // last.
    for (const auto& [name, value] : v.Options) add(name, value);
    if (pass > 0) {
      add("pass", std::to_string(pass));
      if (!passLogFile.empty()) add("passlogfile", passLogFile);
    }
  }
  if (p.Audio && p.Audio->Encoder != "copy") {
    const TAudioSettings& a = *p.Audio;
    const TEncoderTraits* traits = FindTraits(a.Encoder);
    if (a.Quality && traits && traits->QualityOption) add(traits->QualityOption, NumberText(*a.Quality));
    for (const auto& [name, value] : a.Options) add(name, value);
  }
  for (const auto& [name, value] : p.MuxerOptions) add(name, value);
  return lines;
}

// Joins the preset with what is known of the source. Settings with a field in TOutputOptions go
// there, the rest into ExtraOptions as lines. Fields the preset does not decide keep what
// InitOutputOptions gave them, so that call must come first.
TOutputOptions PresetOutputOptions(const TPreset& p, const TSourcePicture& source, int pass,
                                   const std::string& passLogFile) {
  TOutputOptions o;
  InitOutputOptions(o);
  o.FileFormat = p.Container;
  if (p.Video) {
    const TVideoSettings& v = *p.Video;
    o.VideoCodec = v.Encoder;
    // A copied stream keeps its size, rate and timing; apart from the codec only the tag is set.
    if (v.Encoder != "copy") {
      const auto [width, height] = OutputPictureSize(v, source);
      if (width > 0 && height > 0) {
        o.FrameSize = std::to_string(width) + "x" + std::to_string(height);
        // Rounding to even sides shifts the shape a little, so the display shape is stated
        // explicitly. The source's own value goes first because pixels need not be square: 720x576
        // shown as 16:9 must stay 1.777778, not become 1.25. Without it, width by height is used.
        const double aspect = source.DisplayAspect > 0 ? source.DisplayAspect : static_cast<double>(source.Width) / source.Height;
        o.AspectRatio = NumberText(std::round(aspect * 1e6) / 1e6);
      }
      // A cap, not a fixed rate: with a limit of 30, a source of 60000/1001 (59.94) gets "30",
      // while 30000/1001 (29.97) is left alone. The small margin keeps rounding from capping a
      // source exactly at the limit. An unknown rate is not capped.
      if (v.MaxFrameRate > 0 && source.FrameRateNum > 0 && source.FrameRateDen > 0 &&
          static_cast<double>(source.FrameRateNum) / source.FrameRateDen > v.MaxFrameRate + 1e-6)
        o.FrameRate = NumberText(v.MaxFrameRate);
      // Without a cap every picture keeps its time: a variable rate (a phone's dropped frames, a
      // screen recording) stays variable instead of being filled up with copies. The presets'
      // containers (MP4, Matroska, WebM) keep a time for every picture.
      if (o.FrameRate.empty()) o.VideoSyncMethod = 2;
      if (v.KeyframeInterval > 0) o.GopSize = v.KeyframeInterval;
      // The tolerance set here is a twentieth of the rate: 2,000,000 bit/s gives 100,000.
      if (v.Bitrate) {
        o.VideoBitrate = static_cast<int>(*v.Bitrate);
        // The tolerance as a share of the rate is 1 (x264's own default), not the libraries'
        // fixed 4000 kbit/s, which lets a short clip's second pass miss its size by far.
        o.VideoBitrateTolerance = static_cast<int>(*v.Bitrate / 20);
      }
    }
    if (!v.Tag.empty()) o.VideoTag = v.Tag;
  } else {
    o.DisableVideo = true;
  }
  if (p.Audio) {
    const TAudioSettings& a = *p.Audio;
    o.AudioCodec = a.Encoder;
    if (a.Encoder != "copy") {
      // Quality has no field here and travels in ExtraOptions instead; with neither given, the bit
      // rate is left as initialised.
      if (a.Bitrate) o.AudioBitrate = static_cast<int>(*a.Bitrate);
      if (a.Channels) o.AudioChannels = a.Channels;
      if (a.SampleRate) o.AudioSampleRate = a.SampleRate;
    }
  } else {
    o.DisableAudio = true;
  }
  o.DisableSubtitle = !p.Subtitles;
  // Video, audio and muxer options all pass through this one text, which is why TReader::Options
  // keeps line breaks out of names and values.
  o.ExtraOptions = PresetOptionLines(p, pass, passLogFile);
  return o;
}

}  // namespace tessivane::presets
