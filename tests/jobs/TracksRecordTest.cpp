// The track and subtitle choices of a job record: what BuildJobRecord chooses from the source's
// streams, and their JSON form (version 2; version 1 records still read, without the new fields).
#include <gtest/gtest.h>

#include "jobs/JobJson.h"
#include "jobs/JobRecord.h"

namespace tessivane::jobs {
namespace {

// Fills in one stream's facts. A file is given only for a subtitle that lies outside the source,
// which then has the index -1.
TStreamFacts Stream(int index, const std::string& kind, const std::string& language, bool isDefault = false,
                    bool forced = false, const std::string& file = "") {
  TStreamFacts s;
  s.Index = index;
  s.Kind = kind;
  // Every kind other than subtitle and audio gets h264, so a new kind needs its own branch here.
  s.Codec = kind == "subtitle" ? "subrip" : kind == "audio" ? "aac" : "h264";
  s.Language = language;
  s.Default = isDefault;
  s.Forced = forced;
  s.File = file;
  if (kind == "video") s.Hdr = "sdr";
  return s;
}

// For the first five streams the place in the list equals the index; the last is a subtitle file
// of its own with index -1. Among the subtitles alone the order is eng (default), fra (forced),
// deu (file), and the expected choices below rest on that order.
TSourceFacts Film() {
  TSourceFacts facts;
  facts.Probed = true;
  facts.Width = 1920;
  facts.Height = 1080;
  facts.Streams = {Stream(0, "video", ""),
                   Stream(1, "audio", "eng", true),
                   Stream(2, "audio", "fra"),
                   Stream(3, "subtitle", "eng", true),
                   Stream(4, "subtitle", "fra", false, true),
                   Stream(-1, "subtitle", "deu", false, false, "/films/film.de.srt")};
  // Place 2 is the French audio track; Stream() has no parameters for a title or the commentary
  // mark.
  facts.Streams[2].Title = "Commentaire";
  facts.Streams[2].Commentary = true;
  return facts;
}

TJobRecord Build(const TEngineChoices& engine, const presets::TPreset* preset = nullptr) {
  TBatchChoices choices;
  choices.Engine = engine;
  choices.Preset = preset;
  return BuildJobRecord(7, "/films/film.mkv", Film(), "/out/film.mkv", choices);
}

TEST(TracksRecord, BuildChoosesTheSubtitleToBurn) {
  struct Case {
    std::string subtitles;
    int stream;
    std::string file;
    bool forcedOnly;
    std::vector<std::string> copied;
  };
  // "burn" takes stream 3, the default subtitle, and "burn:fr" finds the one marked "fra". The
  // number in "burn:3" counts subtitles from one, so it means the German file and not stream 3;
  // the choice then goes into the file name and the stream stays -1. "forced" picks the same
  // stream as "burn:fr" but also sets the forced-only flag. "copy" lists just the outside file.
  const Case cases[] = {
      {"burn", 3, "", false, {}},
      {"burn:fr", 4, "", false, {}},
      {"burn:3", -1, "/films/film.de.srt", false, {}},
      {"forced", 4, "", true, {}},
      {"copy", -1, "", false, {"/films/film.de.srt"}},
      {"none", -1, "", false, {}},
  };
  for (const Case& c : cases) {
    TEngineChoices engine;
    engine.Subtitles = c.subtitles;
    const TJobRecord job = Build(engine);
    EXPECT_EQ(job.Engine.BurnStream, c.stream) << c.subtitles;
    EXPECT_EQ(job.Engine.BurnFile, c.file) << c.subtitles;
    EXPECT_EQ(job.Engine.BurnForcedOnly, c.forcedOnly) << c.subtitles;
    EXPECT_EQ(job.Engine.SubtitleFiles, c.copied) << c.subtitles;
    // Holds for "none" too: the request itself counts as a choice, even when nothing is burned or
    // copied.
    EXPECT_TRUE(job.Engine.Any());
  }
  TEngineChoices engine;
  engine.Subtitles = "burn:jpn";
  TJobRecord job = Build(engine);
  // A language that no subtitle has does not stop the record from being built. ChooseSourceTracks
  // returns the reason as text, and the stream stays at -1.
  EXPECT_EQ(ChooseSourceTracks(job), "no subtitle in language 'jpn' to burn");
  EXPECT_EQ(job.Engine.BurnStream, -1);
}

TEST(TracksRecord, ThePresetsTrackRuleUnlessTheCommandLineNamesOne) {
  presets::TPreset preset;
  preset.Name = "p";
  preset.Container = "matroska";
  preset.Extension = "mkv";
  preset.Audio = presets::TAudioSettings{};
  preset.Audio->Encoder = "aac";
  preset.Audio->Tracks = "all";
  // The preset's rule is copied into the engine choices when the command line leaves its own
  // empty; a rule given there, as "fra" below, wins over "all".
  EXPECT_EQ(Build({}, &preset).Engine.AudioTracks, "all");
  TEngineChoices engine;
  engine.AudioTracks = "fra";
  EXPECT_EQ(Build(engine, &preset).Engine.AudioTracks, "fra");
  EXPECT_EQ(Build({}).Engine.AudioTracks, "");
  EXPECT_FALSE(Build({}).Engine.Any());
}

TEST(TracksRecord, StreamsAndChoicesRoundTrip) {
  TEngineChoices engine;
  engine.AudioTracks = "eng,fra";
  engine.Subtitles = "copy";
  TJobRecord job = Build(engine);
  // Set after the build because Film() describes a plain sdr picture. Values unlike the defaults
  // make a field lost in the JSON show up in the comparison.
  job.Facts.Streams[0].Primaries = "bt2020";
  job.Facts.Streams[0].Transfer = "smpte2084";
  job.Facts.Streams[0].Hdr = "pq";
  const std::string text = JobRecordText(job);
  EXPECT_EQ(JobRecordFromText(text), job) << text;
  const nlohmann::ordered_json json = JobRecordJson(job);
  EXPECT_EQ(json["version"], 2);
  EXPECT_EQ(json["facts"]["streams"].size(), 6u);
  EXPECT_EQ(json["facts"]["streams"][0]["hdr"], "pq");
  EXPECT_EQ(json["facts"]["streams"][2]["title"], "Commentaire");
  EXPECT_EQ(json["facts"]["streams"][2]["commentary"], true);
  EXPECT_FALSE(json["facts"]["streams"][1].contains("hdr"));  // only video has a colour description
  // The files chosen at build time are written out, so a reader gets them without choosing again.
  EXPECT_EQ(json["engine"]["subtitle_files"], nlohmann::ordered_json::array({"/films/film.de.srt"}));
}

TEST(TracksRecord, VersionOneRecordsReadWithoutTheNewFields) {
  // Fields that the old text leaves out, here the streams and the track rule, come back empty and
  // are no error.
  const TJobRecord old = JobRecordFromText(
      R"({"version": 1, "id": 1, "source": "/a.mkv", "output": "/b.mp4", "facts": {"probed": true, "width": 64},
          "engine": {"copy_compatible": true}})");
  EXPECT_TRUE(old.Engine.CopyCompatible);
  EXPECT_TRUE(old.Facts.Streams.empty());
  EXPECT_EQ(old.Engine.AudioTracks, "");
  // The version number decides which fields are known: under version 1 a new field is refused,
  // even when it is only an empty list of streams.
  for (const char* text :
       {R"({"version": 1, "id": 1, "source": "/a", "output": "/b", "engine": {"audio_tracks": "all"}})",
        R"({"version": 1, "id": 1, "source": "/a", "output": "/b", "facts": {"streams": []}})"})
    EXPECT_THROW(JobRecordFromText(text), TJobRecordError) << text;
  // Version 2 checks the forms of its choices.
  for (const char* text :
       {R"({"version": 2, "id": 1, "source": "/a", "output": "/b", "engine": {"audio_tracks": "english"}})",
        R"({"version": 2, "id": 1, "source": "/a", "output": "/b", "engine": {"subtitles": "keep"}})",
        R"({"version": 2, "id": 1, "source": "/a", "output": "/b", "facts": {"streams": [{"index": 0}]}})",
        R"({"version": 2, "id": 1, "source": "/a", "output": "/b", "facts": {"streams": [{"kind": "audio", "x": 1}]}})"})
    EXPECT_THROW(JobRecordFromText(text), TJobRecordError) << text;
}

}  // namespace
}  // namespace tessivane::jobs
