// The job record: its one builder against the profiles' own path, its JSON form (a strict reader
// that names what it refuses), and the engine's precision of a loudness.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "jobs/JobJson.h"
#include "jobs/JobRecord.h"
#include "probe/JobCells.h"
#include "profiles/Catalogue.h"
#include "profiles/JobBuilders.h"
#include "profiles/JobSettings.h"

namespace tessivane::jobs {
namespace {

using profiles::AspectChoice;

// A record with every field away from its default.
TJobRecord FullRecord() {
  TJobRecord job;
  // 2^64 - 59 is too large for a signed 64-bit number and for the 53 exact bits of a double, so a
  // reader that goes through either type would change it.
  job.Id = 18446744073709551557ull;
  // The blank and the quotes make the writer escape the text and the reader undo it.
  job.Source = "/media/in put/clip \"one\".avi";
  job.Facts.Probed = true;
  job.Facts.Width = 720;
  job.Facts.Height = 576;
  // 16/9 has no exact float, so the digits written to the JSON must lead back to this very value
  // for the records to compare equal.
  job.Facts.DisplayAspect = static_cast<float>(16.0 / 9.0);
  job.Facts.FrameRateNum = 30000;
  job.Facts.FrameRateDen = 1001;
  // More than 2^32, so a duration cut to 32 bits on the way would show.
  job.Facts.DurationUs = 5'005'000'000;
  job.Facts.Rotation = 270;
  job.Format = "iPhone (*.mp4)";
  job.OutputType = "MP4";
  // Each slot gets a text of its own, so two choices swapped under each other's key would fail the
  // comparison. The ü takes more than one byte in UTF-8.
  for (std::size_t i = 0; i < job.Choices.size(); ++i) job.Choices[i] = "item " + std::to_string(i) + " (ü)";
  job.Aspect = AspectChoice::kWide;
  job.AudioVolume = 600;
  job.Engine.Metadata = TMetadataChoice::kStrip;
  job.Engine.DateFromFile = true;
  job.Engine.CopyCompatible = true;
  job.Engine.Loudness = -23.46;
  job.Engine.TruePeak = -1.5;
  job.Batch.Threads = 3;
  job.Batch.Pipeline = 0;
  job.KeepFileTime = true;
  job.Output = "/out/clip.mp4";
  job.InputOptionLines = "ss=1\n";
  job.OutputOptionLines = "vcodec=mpeg4\nb=800000\n";
  return job;
}

TEST(JobRecordJson, EveryFieldReadsBackAsWritten) {
  // The default record goes through as well, which covers the unset optional values that the full
  // record never has.
  for (const TJobRecord& job : {FullRecord(), TJobRecord{}}) {
    const std::string text = JobRecordText(job);
    // The option lines of the full record contain line breaks. They have to appear escaped in the
    // JSON, since a raw one would split the record over two lines.
    EXPECT_EQ(text.find('\n'), std::string::npos) << "one line per record";
    EXPECT_EQ(JobRecordFromText(text), job) << text;
  }
  const nlohmann::ordered_json json = JobRecordJson(FullRecord());
  // An ordered_json keeps its keys in the order of insertion, so begin() is the first field
  // written.
  EXPECT_EQ(json.begin().key(), "version");
  EXPECT_EQ(json["version"], kJobRecordVersion);
  EXPECT_EQ(json["aspect"], "16:9");
  EXPECT_EQ(json["choices"]["Video Size"], FullRecord().Choices[static_cast<std::size_t>(profiles::ComboId::VideoSize)]);
  EXPECT_TRUE(JobRecordJson(TJobRecord{})["engine"]["loudness"].is_null());
}

TEST(JobRecordJson, MissingOptionalFieldsTakeTheirDefaults) {
  // Only version, id, source and output are given. Version 1 is still accepted here although the
  // current version is 2, as the refusal messages below show.
  const TJobRecord job = JobRecordFromText(R"({"version": 1, "id": 4, "source": "/a.avi", "output": "/b.mp4"})");
  TJobRecord expected;
  expected.Id = 4;
  expected.Source = "/a.avi";
  expected.Output = "/b.mp4";
  EXPECT_EQ(job, expected);
}

// Replaces the value at `pointer` of the full record's JSON (or adds it there).
std::string WithValue(const std::string& pointer, const nlohmann::ordered_json& value) {
  nlohmann::ordered_json json = JobRecordJson(FullRecord());
  // The pointer form of operator[] creates a missing last key, which is how the unknown-field
  // cases get their extra field.
  json[nlohmann::ordered_json::json_pointer(pointer)] = value;
  return json.dump();
}

std::string NewerWithField() {
  nlohmann::ordered_json json = JobRecordJson(FullRecord());
  json["version"] = 7;
  json["colour"] = "red";
  return json.dump();
}

std::string Without(const std::string& key) {
  nlohmann::ordered_json json = JobRecordJson(FullRecord());
  // Removes a key of the outermost object only; a pointer such as "/facts/width" would match
  // nothing here.
  json.erase(key);
  return json.dump();
}

TEST(JobRecordJson, RefusesWhatItCannotRunNamingTheField) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Nearly every case spoils a single thing in an otherwise valid record, so the message can only
  // come from that. The width 4294967296 is 2^32: a whole number, hence refused for its range and
  // not its type, where a plain cut to 32 bits would turn it into 0.
  const std::vector<Case> cases = {
      {WithValue("/version", 3), "job record: version 3 is newer than this program reads (version 2)"},
      // A newer record is refused for its version, not for the fields it has.
      {NewerWithField(), "job record: version 7 is newer than this program reads (version 2)"},
      {WithValue("/version", 0), "job record: field 'version' must be at least 1"},
      {WithValue("/version", "1"), "job record: field 'version' must be a whole number"},
      {Without("version"), "job record: missing field 'version'"},
      {WithValue("/colour", "red"), "job record: unknown field 'colour'"},
      {WithValue("/facts/depth", 8), "job record: unknown field 'facts.depth'"},
      {WithValue("/engine/deinterlace", true), "job record: unknown field 'engine.deinterlace'"},
      {WithValue("/batch/nice", 5), "job record: unknown field 'batch.nice'"},
      {WithValue("/choices/Video Colour", "red"), "job record: unknown field 'choices.Video Colour'"},
      {WithValue("/facts/width", "720"), "job record: field 'facts.width' must be a whole number"},
      {WithValue("/facts/rotation", 45), "job record: field 'facts.rotation' must be 0, 90, 180 or 270"},
      {WithValue("/facts/width", 1.5), "job record: field 'facts.width' must be a whole number"},
      {WithValue("/facts/width", 4294967296ll), "job record: field 'facts.width' is out of range"},
      {WithValue("/id", -1), "job record: field 'id' must be a whole number of at least 0"},
      {WithValue("/engine/copy_compatible", 1), "job record: field 'engine.copy_compatible' must be true or false"},
      {WithValue("/engine/loudness", "-23"), "job record: field 'engine.loudness' must be a number"},
      {WithValue("/source", 5), "job record: field 'source' must be a text"},
      {WithValue("/choices/Video Size", 640), "job record: field 'choices.Video Size' must be a text"},
      {WithValue("/facts", 3), "job record: field 'facts' must be an object"},
      {WithValue("/aspect", "21:9"), "job record: field 'aspect' must be one of \"Original\", \"4:3\", \"16:9\""},
      {WithValue("/engine/metadata", "keep"),
       "job record: field 'engine.metadata' must be one of \"default\", \"carry\", \"strip\""},
      {Without("source"), "job record: missing field 'source'"},
      {Without("output"), "job record: missing field 'output'"},
      {"[1, 2]", "job record: the record must be a JSON object"},
  };
  for (const Case& c : cases) {
    try {
      JobRecordFromText(c.text);
      // Reached only when the reader did not throw. The failure is not fatal, so the remaining
      // cases still run.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const TJobRecordError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.text;
    }
  }
  // Text that breaks off must raise the record's own error type, not the JSON library's parse
  // exception. Only the type is checked here.
  EXPECT_THROW(JobRecordFromText("{\"version\": 1,"), TJobRecordError);
}

// The record's builder gives the output record the window and the CLI built before it: the
// profile's builder on the whole settings state, the volume, the aspect rule on the row's cell.
TEST(JobRecordBuilder, GivesTheOutputRecordOfTheProfilePathForEveryFormat) {
  std::vector<TSourceFacts> sources(4);
  sources[0].Probed = true, sources[0].Width = 640, sources[0].Height = 480;
  sources[1].Probed = true;  // no video stream
  // A width with a zero height has no ratio, so the aspect rule must cope without dividing by it.
  sources[2].Probed = true, sources[2].Width = 720, sources[2].Height = 0;
  // sources[3]: a file the probe could not read.
  int formats = 0;
  for (const profiles::TheAVCodec& entry : profiles::FormatCatalogue) {
    if (profiles::IsReservedEntry(entry)) continue;
    ++formats;
    for (const AspectChoice aspect : {AspectChoice::kOriginal, AspectChoice::kStandard, AspectChoice::kWide}) {
      profiles::ProfileState state = profiles::ProfileStateFor(entry);
      // The enumerator's number serves as the item index, so AspectChoice and the items of this
      // combo must stay in the same order.
      state.Combos.ComboAspectRatio.SetItemIndex(static_cast<int>(aspect));
      for (const TSourceFacts& facts : sources) {
        TBatchChoices choices;
        choices.Format = &entry;
        choices.State = &state;
        choices.Aspect = aspect;
        choices.AudioVolume = 350;
        // This call stands outside the EXPECT_THROW below: building the record must succeed even
        // for settings the profile refuses, and the refusal comes only when the options are made
        // from it.
        const TJobRecord job = BuildJobRecord(7, "/in/a.avi", facts, "/out/a.mp4", choices);
        EXPECT_EQ(job.Id, 7u);
        EXPECT_EQ(job.Format, entry.DisplayName);

        TOutputOptions expected;
        bool threw = false;
        try {
          expected = profiles::BuildOutputOptionsFor(entry, state);
        } catch (const profiles::ConversionError&) {
          // The refusal is remembered so that the record's path can be required to refuse the same
          // settings.
          threw = true;
        }
        if (threw) {
          EXPECT_THROW(TaskOutputOptions(job), profiles::ConversionError) << entry.DisplayName;
          continue;
        }
        expected.AudioVolume = 350;
        // An unread source has an empty cell, while a probed one without a picture still passes
        // its zero sizes through VideoSizeText.
        const std::string cell = facts.Probed ? VideoSizeText(facts.Width, facts.Height) : "";
        expected.AspectRatio = profiles::AspectRatioText(aspect, cell);
        const TOutputOptions built = TaskOutputOptions(job);
        const auto want = profiles::OutputFields(expected), got = profiles::OutputFields(built);
        // Fatal on purpose, since the loop below indexes got by the size of want.
        ASSERT_EQ(want.size(), got.size());
        for (std::size_t i = 0; i < want.size(); ++i)
          EXPECT_EQ(got[i].value, want[i].value) << entry.DisplayName << " " << want[i].name << " " << cell;
      }
    }
  }
  // Without this, an empty catalogue or one with only reserved entries would pass with nothing
  // compared.
  EXPECT_GT(formats, 50);
}

TEST(JobRecordBuilder, AJobOfCarriedOptionsAloneSetsNothingElse) {
  TJobRecord job;
  job.Source = "/in/a.avi";
  job.Output = "/out/a.mp4";
  job.InputOptionLines = "ss=2\n";
  job.OutputOptionLines = "vcodec=mpeg4\n";
  const TInputOptions input = TaskInputOptions(job);
  EXPECT_EQ(input.FileName, "/in/a.avi");
  EXPECT_EQ(input.ExtraOptions, "ss=2\n");
  TOutputOptions expected;
  // The expected side starts from the engine's initial options, so any further field the record
  // path sets shows up as a difference.
  InitOutputOptions(expected);
  expected.ExtraOptions = "vcodec=mpeg4\n";
  const auto want = profiles::OutputFields(expected), got = profiles::OutputFields(TaskOutputOptions(job));
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i].value, want[i].value) << want[i].name;
}

// The command line wrote a loudness as "%.2f" text for the engine to read back; the record keeps
// the number the engine read.
TEST(EngineHundredths, IsTheNumberTheTwoDecimalTextReadsBackAs) {
  // 0.125 is exact in binary and so a true tie: "%.2f" with glibc's round-half-to-even gives 0.12,
  // where rounding halves away from zero would give 0.13.
  std::vector<double> values = {-23.455, -23.456, 0.125, -0.125, -14.005, -16.0, -1.0, -70.0, -5.0, -9.0, 0.0,
                                -22.994999999999997, -0.005, -8.995};
  // The fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 random(24);
  std::uniform_real_distribution<double> range(-70.0, 0.0);
  for (int i = 0; i < 20000; ++i) values.push_back(range(random));
  // Values right at the halves of the hundredths, where the rounding direction matters.
  for (int h = -7000; h <= 0; ++h) values.push_back((h + 0.5) / 100.0);
  for (const double value : values) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    // The comparison is exact, with no tolerance. A value such as -0.001 prints as "-0.00" and
    // reads back as negative zero, which compares equal to 0.0, so the sign of a zero is not
    // checked.
    EXPECT_EQ(EngineHundredths(value), std::strtod(text, nullptr)) << value << " " << text;
  }
}

}  // namespace
}  // namespace tessivane::jobs
