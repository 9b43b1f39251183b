#include "jobs/JobJson.h"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string_view>

namespace tessivane::jobs {

using Json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kAspectTexts[] = {"Original", "4:3", "16:9"};
constexpr std::string_view kMetadataTexts[] = {"default", "carry", "strip"};

[[noreturn]] void Refuse(const std::string& text) { throw TJobRecordError("job record: " + text); }

// One JSON object of the record, read strictly: every member must be known, and each is read
// with its type checked. `path` names the object in messages ("" the record, "facts." ...).
class TObjectReader {
 public:
  TObjectReader(const Json& object, std::string path, std::initializer_list<std::string_view> known)
      : object_(object), path_(std::move(path)) {
    if (!object_.is_object()) Refuse(Where() + " must be an object");
    for (auto it = object_.begin(); it != object_.end(); ++it) {
      bool found = false;
      for (const std::string_view name : known) found = found || it.key() == name;
      if (!found) Refuse("unknown field '" + path_ + it.key() + "'");
    }
  }

  const Json* Find(const char* name) const {
    const auto it = object_.find(name);
    return it == object_.end() ? nullptr : &*it;
  }
  const Json& Required(const char* name) const {
    const Json* value = Find(name);
    if (!value) Refuse("missing field '" + path_ + name + "'");
    return *value;
  }

  template <typename Int>
  void Integer(const char* name, Int& out, bool required = false) const {
    const Json* value = required ? &Required(name) : Find(name);
    if (!value) return;
    if (!value->is_number_integer()) Refuse("field '" + path_ + name + "' must be a whole number");
    if constexpr (std::is_unsigned_v<Int>) {
      if (value->is_number_unsigned()) {
        out = value->get<Int>();
        return;
      }
      Refuse("field '" + path_ + name + "' must be a whole number of at least 0");
    } else {
      const int64_t number = value->get<int64_t>();
      if (number < std::numeric_limits<Int>::min() || number > std::numeric_limits<Int>::max())
        Refuse("field '" + path_ + name + "' is out of range");
      out = static_cast<Int>(number);
    }
  }
  void Decimal(const char* name, double& out) const {
    const Json* value = Find(name);
    if (!value) return;
    if (!value->is_number()) Refuse("field '" + path_ + name + "' must be a number");
    out = value->get<double>();
  }
  void Boolean(const char* name, bool& out) const {
    const Json* value = Find(name);
    if (!value) return;
    if (!value->is_boolean()) Refuse("field '" + path_ + name + "' must be true or false");
    out = value->get<bool>();
  }
  void Text(const char* name, std::string& out, bool required = false) const {
    const Json* value = required ? &Required(name) : Find(name);
    if (!value) return;
    if (!value->is_string()) Refuse("field '" + path_ + name + "' must be a text");
    out = value->get<std::string>();
  }
  // A text out of `choices`, as its position.
  template <std::size_t N>
  std::optional<std::size_t> Choice(const char* name, const std::string_view (&choices)[N]) const {
    const Json* value = Find(name);
    if (!value || value->is_null()) return std::nullopt;
    if (value->is_string()) {
      const std::string text = value->get<std::string>();
      for (std::size_t i = 0; i < N; ++i)
        if (choices[i] == text) return i;
    }
    std::string valid;
    for (std::size_t i = 0; i < N; ++i) valid += std::string(i ? ", \"" : "\"") + std::string(choices[i]) + "\"";
    Refuse("field '" + path_ + name + "' must be one of " + valid);
  }
  std::string Where() const { return path_.empty() ? "the record" : "field '" + path_.substr(0, path_.size() - 1) + "'"; }

 private:
  const Json& object_;
  std::string path_;
};

}  // namespace

Json JobRecordJson(const TJobRecord& job) {
  Json json;
  json["version"] = kJobRecordVersion;
  json["id"] = job.Id;
  json["source"] = job.Source;
  Json facts;
  facts["probed"] = job.Facts.Probed;
  facts["width"] = job.Facts.Width;
  facts["height"] = job.Facts.Height;
  facts["display_aspect"] = job.Facts.DisplayAspect;
  facts["frame_rate_num"] = job.Facts.FrameRateNum;
  facts["frame_rate_den"] = job.Facts.FrameRateDen;
  facts["duration_us"] = job.Facts.DurationUs;
  json["facts"] = std::move(facts);
  json["format"] = job.Format;
  json["output_type"] = job.OutputType;
  json["preset"] = job.Preset ? presets::PresetJson(*job.Preset) : Json();
  Json choices = Json::object();
  for (const profiles::ComboId id : profiles::kAllCombos)
    choices[std::string(profiles::ComboCaption(id))] = job.Choices[static_cast<std::size_t>(id)];
  json["choices"] = std::move(choices);
  json["aspect"] = job.Aspect ? Json(kAspectTexts[static_cast<std::size_t>(*job.Aspect)]) : Json();
  json["audio_volume"] = job.AudioVolume ? Json(*job.AudioVolume) : Json();
  Json engine;
  engine["metadata"] = kMetadataTexts[static_cast<std::size_t>(job.Engine.Metadata)];
  engine["date_from_file"] = job.Engine.DateFromFile;
  engine["copy_compatible"] = job.Engine.CopyCompatible;
  engine["loudness"] = job.Engine.Loudness ? Json(*job.Engine.Loudness) : Json();
  engine["true_peak"] = job.Engine.TruePeak;
  json["engine"] = std::move(engine);
  Json batch;
  batch["threads"] = job.Batch.Threads;
  batch["pipeline"] = job.Batch.Pipeline;
  json["batch"] = std::move(batch);
  json["keep_file_time"] = job.KeepFileTime;
  json["output"] = job.Output;
  json["input_option_lines"] = job.InputOptionLines;
  json["output_option_lines"] = job.OutputOptionLines;
  return json;
}

TJobRecord JobRecordFromJson(const Json& json) {
  if (!json.is_object()) Refuse("the record must be a JSON object");
  // The version first: a newer record may have any fields, and the message should say why it is
  // refused rather than name the first of them.
  const auto version = json.find("version");
  if (version == json.end()) Refuse("missing field 'version'");
  if (!version->is_number_integer()) Refuse("field 'version' must be a whole number");
  const int64_t number = version->get<int64_t>();
  if (number > kJobRecordVersion)
    Refuse("version " + std::to_string(number) + " is newer than this program reads (version " +
           std::to_string(kJobRecordVersion) + ")");
  if (number < 1) Refuse("field 'version' must be at least 1");

  const TObjectReader record(json, "",
                             {"version", "id", "source", "facts", "format", "output_type", "preset", "choices", "aspect",
                              "audio_volume", "engine", "batch", "keep_file_time", "output", "input_option_lines",
                              "output_option_lines"});
  TJobRecord job;
  record.Integer("id", job.Id, true);
  record.Text("source", job.Source, true);
  record.Text("output", job.Output, true);
  if (const Json* facts_json = record.Find("facts")) {
    const TObjectReader facts(*facts_json, "facts.",
                              {"probed", "width", "height", "display_aspect", "frame_rate_num", "frame_rate_den",
                               "duration_us"});
    facts.Boolean("probed", job.Facts.Probed);
    facts.Integer("width", job.Facts.Width);
    facts.Integer("height", job.Facts.Height);
    facts.Decimal("display_aspect", job.Facts.DisplayAspect);
    facts.Integer("frame_rate_num", job.Facts.FrameRateNum);
    facts.Integer("frame_rate_den", job.Facts.FrameRateDen);
    facts.Integer("duration_us", job.Facts.DurationUs);
  }
  record.Text("format", job.Format);
  record.Text("output_type", job.OutputType);
  if (const Json* preset = record.Find("preset"); preset && !preset->is_null()) {
    try {
      job.Preset = presets::PresetFromJson(*preset, "the record's preset");
    } catch (const presets::TPresetError& e) {
      Refuse(std::string("field 'preset': ") + e.what());
    }
  }
  if (const Json* choices_json = record.Find("choices")) {
    if (!choices_json->is_object()) Refuse("field 'choices' must be an object");
    for (auto it = choices_json->begin(); it != choices_json->end(); ++it) {
      std::optional<profiles::ComboId> combo;
      for (const profiles::ComboId id : profiles::kAllCombos)
        if (profiles::ComboCaption(id) == it.key()) combo = id;
      if (!combo) Refuse("unknown field 'choices." + it.key() + "'");
      if (!it->is_string()) Refuse("field 'choices." + it.key() + "' must be a text");
      job.Choices[static_cast<std::size_t>(*combo)] = it->get<std::string>();
    }
  }
  if (const auto aspect = record.Choice("aspect", kAspectTexts)) job.Aspect = static_cast<profiles::AspectChoice>(*aspect);
  if (const Json* volume = record.Find("audio_volume"); volume && !volume->is_null()) {
    int value = 0;
    record.Integer("audio_volume", value);
    job.AudioVolume = value;
  }
  if (const Json* engine_json = record.Find("engine")) {
    const TObjectReader engine(*engine_json, "engine.",
                               {"metadata", "date_from_file", "copy_compatible", "loudness", "true_peak"});
    if (const auto metadata = engine.Choice("metadata", kMetadataTexts))
      job.Engine.Metadata = static_cast<TMetadataChoice>(*metadata);
    engine.Boolean("date_from_file", job.Engine.DateFromFile);
    engine.Boolean("copy_compatible", job.Engine.CopyCompatible);
    if (const Json* loudness = engine.Find("loudness"); loudness && !loudness->is_null()) {
      double value = 0;
      engine.Decimal("loudness", value);
      job.Engine.Loudness = value;
    }
    engine.Decimal("true_peak", job.Engine.TruePeak);
  }
  if (const Json* batch_json = record.Find("batch")) {
    const TObjectReader batch(*batch_json, "batch.", {"threads", "pipeline"});
    batch.Integer("threads", job.Batch.Threads);
    batch.Integer("pipeline", job.Batch.Pipeline);
  }
  record.Boolean("keep_file_time", job.KeepFileTime);
  record.Text("input_option_lines", job.InputOptionLines);
  record.Text("output_option_lines", job.OutputOptionLines);
  return job;
}

std::string JobRecordText(const TJobRecord& job) {
  return JobRecordJson(job).dump(-1, ' ', false, Json::error_handler_t::replace);
}

TJobRecord JobRecordFromText(const std::string& text) {
  Json json;
  try {
    json = Json::parse(text);
  } catch (const Json::parse_error& e) {
    Refuse(std::string("not JSON: ") + e.what());
  }
  return JobRecordFromJson(json);
}

}  // namespace tessivane::jobs
