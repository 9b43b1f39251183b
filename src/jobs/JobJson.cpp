/*
 * Turns a job record into JSON and back. Writing goes from JobRecordText through JobRecordJson,
 * which builds the object group by group and calls StreamFactsJson for the streams; reading goes
 * from JobRecordFromText through JobRecordFromJson, which checks the version and then reads each
 * group through a TObjectReader. The reader refuses an object with an unknown member as soon as it
 * is constructed, so a new field has to be added to the writer, to the list of known names and to
 * the reading calls together. Failed checks end in Refuse, which throws, so a caller gets a whole
 * record or an exception. Optional members that are missing leave the value the record was
 * constructed with.
 */
#include "jobs/JobJson.h"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string_view>

namespace tessivane::jobs {

using Json = nlohmann::ordered_json;

namespace {

// The position of a text is the number of its enum value: the writer indexes the table by the enum
// and the reader casts the found position back. Reordering the enum or the table alone would
// change what stored records mean, and a new enum value needs its text at the same place.
constexpr std::string_view kAspectTexts[] = {"Original", "4:3", "16:9"};
constexpr std::string_view kMetadataTexts[] = {"default", "carry", "strip"};

// Marked noreturn because callers such as Required and Choice rely on it: the code after a failed
// check, or the end of a function that returns a value, is not reached.
[[noreturn]] void Refuse(const std::string& text) { throw TJobRecordError("job record: " + text); }

// One JSON object of the record, read strictly: every member must be known, and each is read
// with its type checked. `path` names the object in messages ("" the record, "facts." ...).
class TObjectReader {
 public:
  // `known` is used during construction alone, so a temporary list may be passed. The object test
  // has to come first, since the loop asks for keys, which a JSON array or number does not have.
  TObjectReader(const Json& object, std::string path, std::initializer_list<std::string_view> known)
      : object_(object), path_(std::move(path)) {
    if (!object_.is_object()) Refuse(Where() + " must be an object");
    for (auto it = object_.begin(); it != object_.end(); ++it) {
      bool found = false;
      for (const std::string_view name : known) found = found || it.key() == name;
      if (!found) Refuse("unknown field '" + path_ + it.key() + "'");
    }
  }

  // A member that is present but null is found and gives a pointer to a null value, not nullptr.
  // The typed readers therefore refuse null as a wrong type; a field that may be null is tested
  // for it before they are called. The pointer refers into the object being read.
  const Json* Find(const char* name) const {
    const auto it = object_.find(name);
    return it == object_.end() ? nullptr : &*it;
  }
  const Json& Required(const char* name) const {
    const Json* value = Find(name);
    if (!value) Refuse("missing field '" + path_ + name + "'");
    return *value;
  }

  // Without the member `out` is left untouched, so the caller's default stands, unless `required`
  // is set, which refuses. A number written with a fraction, such as 2.0, is not a whole number
  // here and is refused.
  template <typename Int>
  void Integer(const char* name, Int& out, bool required = false) const {
    const Json* value = required ? &Required(name) : Find(name);
    if (!value) return;
    if (!value->is_number_integer()) Refuse("field '" + path_ + name + "' must be a whole number");
    if constexpr (std::is_unsigned_v<Int>) {
      // The JSON parser stores a whole number without a minus sign as unsigned, so this test
      // separates 5 from -5 before anything is converted to an unsigned type, where -5 would wrap
      // to a huge value.
      if (value->is_number_unsigned()) {
        out = value->get<Int>();
        return;
      }
      Refuse("field '" + path_ + name + "' must be a whole number of at least 0");
    } else {
      // Read at full width first and narrowed after the range test. For a 32-bit int, 3000000000
      // fits int64_t but exceeds 2147483647 and is refused instead of being cut to another number.
      const int64_t number = value->get<int64_t>();
      if (number < std::numeric_limits<Int>::min() || number > std::numeric_limits<Int>::max())
        Refuse("field '" + path_ + name + "' is out of range");
      out = static_cast<Int>(number);
    }
  }
  void Decimal(const char* name, double& out) const {
    const Json* value = Find(name);
    if (!value) return;
    // Whole numbers pass too: -23 is read as -23.0, so a hand-written record needs no decimal
    // point.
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
    // A missing member and null both mean "not chosen" and give no position. Matching is exact,
    // case included. A value of another type does not get a message of its own: it falls through
    // to the refusal below, which lists the valid texts.
    const Json* value = Find(name);
    if (!value || value->is_null()) return std::nullopt;
    if (value->is_string()) {
      const std::string text = value->get<std::string>();
      for (std::size_t i = 0; i < N; ++i)
        if (choices[i] == text) return i;
    }
    std::string valid;
    // Builds the list for the message with a comma before each text but the first; for the aspect
    // it reads "Original", "4:3", "16:9", each in its quotes.
    for (std::size_t i = 0; i < N; ++i) valid += std::string(i ? ", \"" : "\"") + std::string(choices[i]) + "\"";
    Refuse("field '" + path_ + name + "' must be one of " + valid);
  }
  // Drops the closing dot of the path to name the object itself: "facts.streams.0." becomes field
  // 'facts.streams.0'. The record has the empty path and is named in words, which also keeps
  // size() - 1 from wrapping.
  std::string Where() const { return path_.empty() ? "the record" : "field '" + path_.substr(0, path_.size() - 1) + "'"; }

 private:
  // Held by reference, not copied: the JSON value must outlive the reader, and so must pointers
  // taken from Find.
  const Json& object_;
  // Empty for the record, otherwise ending in a dot, so that a member's name can be appended
  // directly in messages.
  std::string path_;
};

}  // namespace

// The members keep the order in which they are set here, because the JSON type is the ordered one.
// The colour members are written for video streams only.
Json StreamFactsJson(const TStreamFacts& s) {
  Json json;
  json["index"] = s.Index;
  json["kind"] = s.Kind;
  json["codec"] = s.Codec;
  json["language"] = s.Language;
  json["title"] = s.Title;
  json["default"] = s.Default;
  json["forced"] = s.Forced;
  json["commentary"] = s.Commentary;
  json["hearing_impaired"] = s.HearingImpaired;
  json["visual_impaired"] = s.VisualImpaired;
  json["cover"] = s.CoverPicture;
  json["picture_subtitle"] = s.PictureSubtitle;
  if (s.Kind == "video") {
    json["primaries"] = s.Primaries;
    json["transfer"] = s.Transfer;
    json["matrix"] = s.Matrix;
    json["range"] = s.Range;
    json["hdr"] = s.Hdr;
  }
  json["file"] = s.File;
  return json;
}

// `path` must end in a dot, as the reader expects. Only the kind is required. The colour members
// are accepted for a stream of any kind, although the writer gives them to video alone.
TStreamFacts StreamFactsFromJson(const Json& json, const std::string& path) {
  const TObjectReader r(json, path,
                        {"index", "kind", "codec", "language", "title", "default", "forced", "commentary",
                         "hearing_impaired", "visual_impaired", "cover", "picture_subtitle", "primaries", "transfer",
                         "matrix", "range", "hdr", "file"});
  TStreamFacts s;
  r.Integer("index", s.Index);
  r.Text("kind", s.Kind, true);
  r.Text("codec", s.Codec);
  r.Text("language", s.Language);
  r.Text("title", s.Title);
  r.Boolean("default", s.Default);
  r.Boolean("forced", s.Forced);
  r.Boolean("commentary", s.Commentary);
  r.Boolean("hearing_impaired", s.HearingImpaired);
  r.Boolean("visual_impaired", s.VisualImpaired);
  r.Boolean("cover", s.CoverPicture);
  r.Boolean("picture_subtitle", s.PictureSubtitle);
  r.Text("primaries", s.Primaries);
  r.Text("transfer", s.Transfer);
  r.Text("matrix", s.Matrix);
  r.Text("range", s.Range);
  r.Text("hdr", s.Hdr);
  r.Text("file", s.File);
  return s;
}


// Writes the current version number, whichever version the job was read from. Optional values that
// are not set are written as null, which the reader takes as not set.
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
  // Written for a turned picture only: the records of every other source read as before.
  if (job.Facts.Rotation != 0) facts["rotation"] = job.Facts.Rotation;
  // Created as an array so that a job without streams is written as [] and not as null, which the
  // reader would refuse as not an array.
  Json streams = Json::array();
  for (const TStreamFacts& s : job.Facts.Streams) streams.push_back(StreamFactsJson(s));
  facts["streams"] = std::move(streams);
  json["facts"] = std::move(facts);
  json["format"] = job.Format;
  json["output_type"] = job.OutputType;
  json["preset"] = job.Preset ? presets::PresetJson(*job.Preset) : Json();
  Json choices = Json::object();
  // The combo's caption is the key in the JSON, so changing a caption makes records written with
  // the old one fail as having an unknown field.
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
  engine["audio_tracks"] = job.Engine.AudioTracks;
  engine["subtitles"] = job.Engine.Subtitles;
  engine["burn_stream"] = job.Engine.BurnStream;
  engine["burn_file"] = job.Engine.BurnFile;
  engine["burn_forced_only"] = job.Engine.BurnForcedOnly;
  engine["subtitle_files"] = job.Engine.SubtitleFiles;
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

// Requires only the version, id, source and output. The input is tested as an object by hand
// because the version is looked up before a reader exists. The first problem found ends the
// reading, and the partly filled job is dropped with the exception.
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
  // The list of known names depends on the version, so a version 1 record that carries "streams"
  // or "rotation" is refused as having an unknown field. The calls below need no version test: in
  // such a record they find nothing and change nothing.
  if (const Json* facts_json = record.Find("facts")) {
    // Version 2 added the streams.
    const TObjectReader facts(*facts_json, "facts.",
                              number >= 2 ? std::initializer_list<std::string_view>{"probed", "width", "height",
                                                                                    "display_aspect", "frame_rate_num",
                                                                                    "frame_rate_den", "duration_us",
                                                                                    "streams", "rotation"}
                                          : std::initializer_list<std::string_view>{"probed", "width", "height",
                                                                                    "display_aspect", "frame_rate_num",
                                                                                    "frame_rate_den", "duration_us"});
    facts.Boolean("probed", job.Facts.Probed);
    facts.Integer("width", job.Facts.Width);
    facts.Integer("height", job.Facts.Height);
    facts.Decimal("display_aspect", job.Facts.DisplayAspect);
    facts.Integer("frame_rate_num", job.Facts.FrameRateNum);
    facts.Integer("frame_rate_den", job.Facts.FrameRateDen);
    facts.Integer("duration_us", job.Facts.DurationUs);
    facts.Integer("rotation", job.Facts.Rotation);
    // Only these four values are taken, so a quarter turn the other way has to be given as 270;
    // -90 and 360 are refused.
    if (job.Facts.Rotation != 0 && job.Facts.Rotation != 90 && job.Facts.Rotation != 180 && job.Facts.Rotation != 270)
      Refuse("field 'facts.rotation' must be 0, 90, 180 or 270");
    if (const Json* streams = facts.Find("streams")) {
      if (!streams->is_array()) Refuse("field 'facts.streams' must be an array");
      // The position goes into the path, so a bad width of type in the third stream's index is
      // reported as 'facts.streams.2.index'.
      for (std::size_t i = 0; i < streams->size(); ++i)
        job.Facts.Streams.push_back(StreamFactsFromJson((*streams)[i], "facts.streams." + std::to_string(i) + "."));
    }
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
    // Read without a TObjectReader because the valid names come from the combo captions at run
    // time, not from a fixed list. Combos that the record does not name keep their default.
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
    // The member is known to be present here, so Integer either fills `value` or refuses; the 0
    // does not reach the job. Null was let through above as "no volume set".
    int value = 0;
    record.Integer("audio_volume", value);
    job.AudioVolume = value;
  }
  if (const Json* engine_json = record.Find("engine")) {
    // Version 2 added the tracks and the subtitles.
    const TObjectReader engine(
        *engine_json, "engine.",
        number >= 2 ? std::initializer_list<std::string_view>{"metadata", "date_from_file", "copy_compatible",
                                                              "loudness", "true_peak", "audio_tracks", "subtitles",
                                                              "burn_stream", "burn_file", "burn_forced_only",
                                                              "subtitle_files"}
                    : std::initializer_list<std::string_view>{"metadata", "date_from_file", "copy_compatible",
                                                              "loudness", "true_peak"});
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
    engine.Text("audio_tracks", job.Engine.AudioTracks);
    // An empty rule is accepted without asking the checker; for other rules an empty answer means
    // there is no problem. The subtitles choice below is handled the same way.
    if (const std::string problem = job.Engine.AudioTracks.empty() ? "" : AudioTrackRuleProblem(job.Engine.AudioTracks);
        !problem.empty())
      Refuse("field 'engine.audio_tracks': " + problem);
    engine.Text("subtitles", job.Engine.Subtitles);
    if (const std::string problem = job.Engine.Subtitles.empty() ? "" : SubtitleChoiceProblem(job.Engine.Subtitles);
        !problem.empty())
      Refuse("field 'engine.subtitles': " + problem);
    engine.Integer("burn_stream", job.Engine.BurnStream);
    engine.Text("burn_file", job.Engine.BurnFile);
    engine.Boolean("burn_forced_only", job.Engine.BurnForcedOnly);
    if (const Json* files = engine.Find("subtitle_files")) {
      if (!files->is_array()) Refuse("field 'engine.subtitle_files' must be an array of texts");
      for (const Json& file : *files) {
        if (!file.is_string()) Refuse("field 'engine.subtitle_files' must be an array of texts");
        job.Engine.SubtitleFiles.push_back(file.get<std::string>());
      }
    }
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

// Gives one line without indentation and leaves non-ASCII characters as UTF-8. With the replace
// handler, bytes that are not valid UTF-8, as a file name may hold, become the replacement
// character; the default handler would throw instead.
std::string JobRecordText(const TJobRecord& job) {
  return JobRecordJson(job).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A syntax error is turned into the record's error type, like the refusals of the reading itself.
// The parsed JSON is a local that the readers refer to, and it lives until the record, which holds
// its own copies, is returned.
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
