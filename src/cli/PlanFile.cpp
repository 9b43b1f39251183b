/*
 * Turns plan entries, join steps and job results into JSON and back, and reads and writes the
 * files that hold them. A plan is a text file with one JSON object per line, and an entry's index
 * must equal its position among the non-empty lines. It can be loaded whole, which also checks the
 * links between joins and their parts, or for a single entry, which parses just that line. Result
 * files are named from the plan's path and the entry's index. Bad content is refused with a
 * PlanError whose text gains the path on the way out, while the atomic writer reports failure as
 * returned text instead.
 */
#include "cli/PlanFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "jobs/JobJson.h"

namespace tessivane::cli {

namespace fs = std::filesystem;

namespace {

// Being noreturn, it can end a branch in a function that returns a value, and code after the check
// may rely on the condition holding.
[[noreturn]] void Refuse(const std::string& text) { throw PlanError(text); }

// The reference points into the object passed in, so that object must outlive its use. A missing
// field throws, which makes each field fetched this way mandatory.
const Json& Member(const Json& object, const char* name, const std::string& where) {
  const auto it = object.find(name);
  if (it == object.end()) Refuse(where + ": missing field '" + name + "'");
  return *it;
}

// Tests the JSON type, not the value: 5 passes, while 5.0 and "5" are refused.
int64_t WholeNumber(const Json& value, const char* name, const std::string& where) {
  if (!value.is_number_integer()) Refuse(where + ": field '" + std::string(name) + "' must be a whole number");
  return value.get<int64_t>();
}

// These words are matched again in PlanResultFromJson, so a change here needs the same change
// there. An outcome other than done or abort is written as "failed" and reads back as kFail.
const char* OutcomeWord(JobOutcome outcome) {
  switch (outcome) {
    case JobOutcome::kDone:
      return "done";
    case JobOutcome::kAbort:
      return "aborted";
    default:
      return "failed";
  }
}

// JSON has no infinities: -infinity (nothing heard) is written as null and read back.
Json Figure(double value) { return std::isfinite(value) ? Json(value) : Json(); }
// Anything that is not a number, null included, becomes -infinity, so a figure of the wrong type
// is not refused.
double FigureOf(const Json& value) {
  return value.is_number() ? value.get<double>() : -std::numeric_limits<double>::infinity();
}

}  // namespace

// The keys written here must stay in step with kFields in JoinStepFromJson, which refuses a key it
// doesn't know and requires every key it does.
Json JoinStepJson(const jobs::TJoinStep& step) {
  Json json;
  json["video_parts"] = step.VideoParts;
  json["part_start_us"] = step.PartStartUs;
  json["picture_tick_num"] = step.PictureTickNum;
  json["picture_tick_den"] = step.PictureTickDen;
  json["other_part"] = step.OtherPart;
  json["other_lead_us"] = step.OtherLeadUs;
  json["output"] = step.Output;
  json["container"] = step.Container;
  Json options = Json::object();
  for (const auto& [name, value] : step.MuxerOptions) options[name] = value;
  json["muxer_options"] = std::move(options);
  json["expected_us"] = step.ExpectedUs;
  return json;
}

jobs::TJoinStep JoinStepFromJson(const Json& json) {
  const std::string where = "join";
  if (!json.is_object()) Refuse(where + ": not a JSON object");
  static const char* const kFields[] = {"video_parts", "part_start_us", "picture_tick_num", "picture_tick_den",
                                        "other_part",  "other_lead_us", "output",           "container",
                                        "muxer_options", "expected_us"};
  // Unknown keys are refused before any value is read, so a misspelt field is reported by its own
  // name and not as a missing one.
  for (auto it = json.begin(); it != json.end(); ++it)
    if (std::find_if(std::begin(kFields), std::end(kFields), [&](const char* f) { return it.key() == f; }) ==
        std::end(kFields))
      Refuse(where + ": unknown field '" + it.key() + "'");
  const auto text = [&](const char* name) {
    const Json& value = Member(json, name, where);
    if (!value.is_string()) Refuse(where + ": field '" + std::string(name) + "' must be a string");
    return value.get<std::string>();
  };
  // The explicit return type keeps this a reference into json; without it the lambda would return
  // a copy of the whole list.
  const auto list = [&](const char* name) -> const Json& {
    const Json& value = Member(json, name, where);
    if (!value.is_array()) Refuse(where + ": field '" + std::string(name) + "' must be a list");
    return value;
  };
  jobs::TJoinStep step;
  for (const Json& part : list("video_parts")) {
    if (!part.is_string()) Refuse(where + ": field 'video_parts' must be a list of file names");
    step.VideoParts.push_back(part.get<std::string>());
  }
  for (const Json& start : list("part_start_us")) step.PartStartUs.push_back(WholeNumber(start, "part_start_us", where));
  // The two lists are paired by position, so their lengths must agree: two parts with one start
  // are refused, and so are two empty lists.
  if (step.VideoParts.empty() || step.VideoParts.size() != step.PartStartUs.size())
    Refuse(where + ": fields 'video_parts' and 'part_start_us' must list the same parts, at least one");
  step.PictureTickNum = static_cast<int>(WholeNumber(Member(json, "picture_tick_num", where), "picture_tick_num", where));
  step.PictureTickDen = static_cast<int>(WholeNumber(Member(json, "picture_tick_den", where), "picture_tick_den", where));
  step.OtherPart = text("other_part");
  step.OtherLeadUs = WholeNumber(Member(json, "other_lead_us", where), "other_lead_us", where);
  step.Output = text("output");
  step.Container = text("container");
  const Json& options = Member(json, "muxer_options", where);
  if (!options.is_object()) Refuse(where + ": field 'muxer_options' must be an object of texts");
  for (auto it = options.begin(); it != options.end(); ++it) {
    if (!it->is_string()) Refuse(where + ": field 'muxer_options' must be an object of texts");
    step.MuxerOptions[it.key()] = it->get<std::string>();
  }
  step.ExpectedUs = WholeNumber(Member(json, "expected_us", where), "expected_us", where);
  return step;
}

// The stamp is the file's size and its modification time in nanoseconds; 2 s and 5 ns give
// 2000000005. The seconds are widened to 64 bits before multiplying. Any stat failure, not just an
// absent file, gives nullopt.
std::optional<SourceStamp> StampOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return SourceStamp{static_cast<int64_t>(st.st_size),
                     static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// The fields after, part_of, replaces and join are left out when they have nothing to say, and
// PlanEntryFromText accepts their absence. A new field must also be added to that function's list
// of known keys, or entries written here will be refused there.
std::string PlanEntryText(const PlanEntry& entry) {
  Json line;
  line["plan"] = kPlanVersion;
  line["index"] = entry.index;
  line["kind"] = entry.kind;
  if (!entry.after.empty()) line["after"] = entry.after;
  if (entry.part_of) line["part_of"] = *entry.part_of;
  line["source_size"] = entry.stamp.size;
  line["source_mtime_ns"] = entry.stamp.mtime_ns;
  if (entry.replaces) line["replaces"] = true;
  line["job"] = jobs::JobRecordJson(entry.job);
  if (entry.join) line["join"] = JoinStepJson(*entry.join);
  // Indent -1 puts the whole object on one line, and line breaks inside strings are escaped, which
  // the line-by-line readers depend on. Bytes that are not valid UTF-8 become the replacement
  // character, where the default handler would throw.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Checks one entry by itself. Whether its index fits its place in the file is checked by both
// readers, and whether the entries it refers to exist and match is checked in ReadPlan.
PlanEntry PlanEntryFromText(const std::string& text) {
  Json line;
  try {
    line = Json::parse(text);
  } catch (const Json::exception& e) {
    Refuse(std::string("not JSON (") + e.what() + ")");
  }
  if (!line.is_object()) Refuse("not a JSON object");
  const std::string where = "plan entry";
  for (auto it = line.begin(); it != line.end(); ++it) {
    const std::string& key = it.key();
    if (key != "plan" && key != "index" && key != "kind" && key != "after" && key != "source_size" &&
        key != "source_mtime_ns" && key != "replaces" && key != "job" && key != "part_of" && key != "join")
      Refuse(where + ": unknown field '" + key + "'");
  }
  // Versions from 1 up to kPlanVersion are accepted, so raising the constant means this function
  // must still read the earlier forms.
  const int64_t version = WholeNumber(Member(line, "plan", where), "plan", where);
  if (version < 1 || version > kPlanVersion)
    Refuse(where + ": plan version " + std::to_string(version) + " is newer than this program reads (" +
           std::to_string(kPlanVersion) + ")");
  PlanEntry entry;
  const int64_t index = WholeNumber(Member(line, "index", where), "index", where);
  if (index < 0) Refuse(where + ": field 'index' must not be negative");
  entry.index = static_cast<std::size_t>(index);
  const Json& kind = Member(line, "kind", where);
  if (!kind.is_string()) Refuse(where + ": field 'kind' must be a string");
  entry.kind = kind.get<std::string>();
  if (entry.kind != "job" && entry.kind != "chunk" && entry.kind != "sound" && entry.kind != "join")
    Refuse(where + ": unknown kind '" + entry.kind + "' (job, chunk, sound or join)");
  if (const auto it = line.find("after"); it != line.end()) {
    if (!it->is_array()) Refuse(where + ": field 'after' must be a list of entry indices");
    for (const Json& i : *it) {
      // The parser stores a non-negative whole number as unsigned, so this one test refuses -1,
      // 1.5 and "1" alike, and the conversion to size_t cannot wrap a negative number.
      if (!i.is_number_unsigned()) Refuse(where + ": field 'after' must be a list of entry indices");
      entry.after.push_back(i.get<std::size_t>());
    }
  }
  if (const auto it = line.find("part_of"); it != line.end()) {
    if (!it->is_number_unsigned()) Refuse(where + ": field 'part_of' must be an entry index");
    entry.part_of = it->get<std::size_t>();
  }
  // Only a join may carry the join field or a non-empty after list, and it must have both. This
  // lets other code take entry.join being set as meaning the kind is join.
  if (entry.kind == "join") {
    if (entry.after.empty()) Refuse(where + ": a join entry needs field 'after' (its parts)");
    entry.join = JoinStepFromJson(Member(line, "join", where));
  } else if (line.contains("join")) {
    Refuse(where + ": field 'join' belongs to a join entry");
  } else if (!entry.after.empty()) {
    Refuse(where + ": field 'after' belongs to a join entry");
  }
  // Comparing the two truths with != refuses both mismatches: a job with part_of (false, true) and
  // a chunk without it (true, false).
  if ((entry.kind == "chunk" || entry.kind == "sound") != entry.part_of.has_value())
    Refuse(where + ": field 'part_of' belongs to a chunk or sound entry, and each has one");
  entry.stamp.size = WholeNumber(Member(line, "source_size", where), "source_size", where);
  entry.stamp.mtime_ns = WholeNumber(Member(line, "source_mtime_ns", where), "source_mtime_ns", where);
  if (const auto it = line.find("replaces"); it != line.end()) {
    if (!it->is_boolean()) Refuse(where + ": field 'replaces' must be true or false");
    entry.replaces = it->get<bool>();
  }
  // A fault in the job record is rethrown as PlanError, so that the readers' single catch can add
  // the path and line to it as well.
  try {
    entry.job = jobs::JobRecordFromJson(Member(line, "job", where));
  } catch (const jobs::TJobRecordError& e) {
    Refuse(e.what());
  }
  // The output path is stored twice for a join, in the step and in its job; the two must agree so
  // that neither can point to a different file.
  if (entry.join && entry.join->Output != entry.job.Output)
    Refuse(where + ": the join's output '" + entry.join->Output + "' is not the job's '" + entry.job.Output + "'");
  return entry;
}

// Loads and checks the whole plan; the first fault throws, so no partial list is returned. An
// empty file gives an empty list.
std::vector<PlanEntry> ReadPlan(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Refuse("cannot read the plan '" + path + "': " + std::strerror(errno));
  std::vector<PlanEntry> entries;
  std::string text;
  std::size_t line = 0;
  while (std::getline(in, text)) {
    ++line;
    if (text.empty()) continue;
    try {
      entries.push_back(PlanEntryFromText(text));
    } catch (const PlanError& e) {
      Refuse(path + ", line " + std::to_string(line) + ": " + e.what());
    }
    if (entries.back().index != entries.size() - 1)
      Refuse(path + ", line " + std::to_string(line) + ": entry " + std::to_string(entries.back().index) +
             " where entry " + std::to_string(entries.size() - 1) + " belongs");
    const PlanEntry& e = entries.back();
    // Parts must stand before their join, and each must name that join in part_of. The order of
    // the tests matters: a >= e.index is ruled out first, so entries[a] stays within the list. A
    // join at index 2 may list 0 and 1, but not 2 itself.
    for (const std::size_t a : e.after)
      if (a >= e.index || !entries[a].part_of || *entries[a].part_of != e.index)
        Refuse(path + ", line " + std::to_string(line) + ": join entry " + std::to_string(e.index) + " lists entry " +
               std::to_string(a) + ", which is no part of it before it");
  }
  // Every part has its join.
  for (const PlanEntry& e : entries)
    if (e.part_of && (*e.part_of >= entries.size() || entries[*e.part_of].kind != "join"))
      Refuse(path + ": entry " + std::to_string(e.index) + " is part of entry " + std::to_string(*e.part_of) +
             ", which is no join entry");
  return entries;
}

// Gives nullopt when the plan has index or fewer entries. In either case count ends as the number
// of non-empty lines, so the loop runs on to the end of the file after the entry is found. The
// other lines are counted without being parsed, and links between entries are not checked.
std::optional<PlanEntry> ReadPlanEntry(const std::string& path, std::size_t index, std::size_t& count) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Refuse("cannot read the plan '" + path + "': " + std::strerror(errno));
  std::optional<PlanEntry> found;
  std::string text;
  std::size_t line = 0;
  count = 0;
  while (std::getline(in, text)) {
    ++line;
    if (text.empty()) continue;
    // The old value of count is this line's position, so the comparison uses it before it is
    // raised; the increment must happen for skipped lines too.
    if (count++ != index) continue;
    try {
      found = PlanEntryFromText(text);
    } catch (const PlanError& e) {
      Refuse(path + ", line " + std::to_string(line) + ": " + e.what());
    }
    if (found->index != index)
      Refuse(path + ", line " + std::to_string(line) + ": entry " + std::to_string(found->index) + " where entry " +
             std::to_string(index) + " belongs");
  }
  return found;
}

std::string ResultsFolder(const std::string& plan_path) { return plan_path + ".results"; }

// Entry 3 of "a.plan" has its result in "a.plan.results/3.json". This only builds the name; the
// folder is not created here.
std::string ResultPath(const std::string& plan_path, std::size_t index) {
  return ResultsFolder(plan_path) + "/" + std::to_string(index) + ".json";
}

// Streams and loudness are written only when there are some, and PlanResultFromJson treats both as
// optional. Loudness levels go through Figure because they may be infinite.
Json PlanResultJson(const PlanResult& r) {
  Json json;
  json["index"] = r.index;
  json["source"] = r.source;
  json["output"] = r.output;
  json["outcome"] = OutcomeWord(r.outcome);
  json["message"] = r.message;
  json["output_written"] = r.output_written;
  json["skipped"] = r.skipped;
  if (!r.streams.empty()) {
    Json streams = Json::array();
    for (const StreamReport& s : r.streams) streams.push_back({{"kind", s.kind}, {"action", s.action}});
    json["streams"] = streams;
  }
  if (r.loudness) {
    const LoudnessSummary& l = *r.loudness;
    json["loudness"] = {{"measured_lufs", Figure(l.measured_lufs)}, {"measured_true_peak", Figure(l.measured_true_peak)},
                        {"target_lufs", Figure(l.target_lufs)},     {"ceiling", Figure(l.ceiling)},
                        {"gain_db", Figure(l.gain_db)},             {"limiter_db", Figure(l.limiter_db)},
                        {"reached", l.reached},                      {"reached_lufs", Figure(l.reached_lufs)},
                        {"shortfall", l.shortfall},                  {"measured_s", l.measured_s}};
  }
  // Rounds to milliseconds: 1.23456 becomes 1234.56, then 1235, then 1.235.
  json["seconds"] = std::round(r.seconds * 1000) / 1000;
  json["host"] = r.host;
  return json;
}

// The fields skipped, seconds and host fall back to false, 0 and an empty text when missing; the
// ones fetched through Member are required. Once a loudness object is present, all its fields must
// be there too.
PlanResult PlanResultFromJson(const Json& json) {
  const std::string where = "result";
  if (!json.is_object()) Refuse(where + ": not a JSON object");
  PlanResult r;
  try {
    r.index = Member(json, "index", where).get<std::size_t>();
    r.source = Member(json, "source", where).get<std::string>();
    r.output = Member(json, "output", where).get<std::string>();
    const std::string outcome = Member(json, "outcome", where).get<std::string>();
    // In the last branch the comma operator calls Refuse, which throws; the kFail after it merely
    // gives the expression its type.
    r.outcome = outcome == "done"      ? JobOutcome::kDone
                : outcome == "aborted" ? JobOutcome::kAbort
                : outcome == "failed"  ? JobOutcome::kFail
                                       : (Refuse(where + ": unknown outcome '" + outcome + "'"), JobOutcome::kFail);
    r.message = Member(json, "message", where).get<std::string>();
    r.output_written = Member(json, "output_written", where).get<bool>();
    r.skipped = json.value("skipped", false);
    if (const auto it = json.find("streams"); it != json.end())
      for (const Json& s : *it) r.streams.push_back({s.at("kind").get<std::string>(), s.at("action").get<std::string>()});
    if (const auto it = json.find("loudness"); it != json.end()) {
      const Json& j = *it;
      LoudnessSummary l;
      l.measured_lufs = FigureOf(j.at("measured_lufs"));
      l.measured_true_peak = FigureOf(j.at("measured_true_peak"));
      l.target_lufs = FigureOf(j.at("target_lufs"));
      l.ceiling = FigureOf(j.at("ceiling"));
      l.gain_db = FigureOf(j.at("gain_db"));
      l.limiter_db = FigureOf(j.at("limiter_db"));
      l.reached = j.at("reached").get<bool>();
      l.reached_lufs = FigureOf(j.at("reached_lufs"));
      l.shortfall = j.at("shortfall").get<std::string>();
      l.measured_s = j.at("measured_s").get<double>();
      r.loudness = l;
    }
    r.seconds = json.value("seconds", 0.0);
    r.host = json.value("host", std::string());
  } catch (const Json::exception& e) {
    // Wrong types and absent keys met by get and at surface as Json exceptions; turning them into
    // PlanError leaves callers one type to catch.
    Refuse(where + ": " + e.what());
  }
  return r;
}

// A file that cannot be opened gives nullopt, whatever the cause, while one that opens but does
// not hold a proper result throws. Callers can thus tell "no result" from "damaged result".
std::optional<PlanResult> ReadPlanResult(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    // PlanResultFromJson turns its own Json exceptions into PlanError, so the first handler below
    // sees parse failures only. A throw from one handler is not caught by the next, so the path is
    // added once.
    return PlanResultFromJson(Json::parse(text));
  } catch (const Json::exception& e) {
    Refuse(path + ": not JSON (" + e.what() + ")");
  } catch (const PlanError& e) {
    Refuse(path + ": " + e.what());
  }
}

// Returns an empty string on success and the error text otherwise. The temporary file lies beside
// the target, hence normally on the same file system, which rename needs in order to replace the
// target in one step.
std::string WriteFileAtomically(const std::string& path, const std::string& text) {
  // The temporary name is this process's own: two runs of one entry (a requeued task beside its
  // lost first run) never write into each other's file, and the last rename wins whole.
  char host[256] = {};
  // The last byte is held back and stays zero, because gethostname need not terminate a name it
  // had to cut short.
  gethostname(host, sizeof host - 1);
  const std::string temporary = path + ".tmp-" + host + "-" + std::to_string(getpid());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return "cannot write '" + temporary + "': " + std::strerror(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    // A write may take fewer bytes than asked: of 10 bytes it may take 4, and the next round
    // offers the other 6. An interrupted call is simply repeated, and a return of 0 counts as
    // failure so the loop cannot spin forever.
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The error text is copied first, since close and unlink may change errno.
      const std::string error = std::strerror(errno);
      close(fd);
      unlink(temporary.c_str());
      return "cannot write '" + temporary + "': " + error;
    }
    done += static_cast<std::size_t>(n);
  }
  // On shared storage the rename must not reach the other nodes before the bytes do.
  if (fsync(fd) != 0 || close(fd) != 0) {
    const std::string error = std::strerror(errno);
    unlink(temporary.c_str());
    return "cannot write '" + temporary + "': " + error;
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string error = std::strerror(errno);
    unlink(temporary.c_str());
    return "cannot rename '" + temporary + "' to '" + path + "': " + error;
  }
  return {};
}

}  // namespace tessivane::cli
