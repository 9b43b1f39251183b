// The job record as JSON (docs/jobs.md is the schema). Written with every field, in a fixed order;
// read strictly: a record of a newer version, a field this version does not know, or a value of
// the wrong type is refused with a message naming it.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "jobs/JobRecord.h"

namespace tessivane::jobs {

// The version this program writes, and the newest it reads.
inline constexpr int kJobRecordVersion = 2;

// A JSON text that is no job record this program can run; the message says which field and why.
class TJobRecordError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

nlohmann::ordered_json JobRecordJson(const TJobRecord& job);
// Throws TJobRecordError.
TJobRecord JobRecordFromJson(const nlohmann::ordered_json& json);

// The record as one line of JSON text, and back (TJobRecordError, also for text that is no JSON).
std::string JobRecordText(const TJobRecord& job);
TJobRecord JobRecordFromText(const std::string& text);

// One stream of what a source holds, as the record's `facts.streams` and `probe --json --streams`
// write it: index, kind, codec, language, title, the flags, for video the colour description
// and the HDR kind, and the file of a subtitle file beside the source.
nlohmann::ordered_json StreamFactsJson(const TStreamFacts& stream);
// Throws TJobRecordError; `path` names the object in messages.
TStreamFacts StreamFactsFromJson(const nlohmann::ordered_json& json, const std::string& path = "stream.");

}  // namespace tessivane::jobs
