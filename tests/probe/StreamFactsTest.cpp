// What a source holds stream by stream, and the choices over it: the audio tracks of a rule, the
// subtitle a burn choice takes, the subtitle files beside a source, the HDR kind of a picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "medialib/MediaLib.h"
#include "probe/StreamFacts.h"
#include "support/Fixtures.h"

namespace tessivane {
namespace {

TStreamFacts Stream(int index, const std::string& kind, const std::string& language, bool isDefault = false,
                    bool forced = false) {
  TStreamFacts s;
  s.Index = index;
  s.Kind = kind;
  s.Language = language;
  s.Default = isDefault;
  s.Forced = forced;
  return s;
}

// A film: video, three audio tracks (the default one second), a data stream, three subtitles.
std::vector<TStreamFacts> Film() {
  return {Stream(0, "video", ""),         Stream(1, "audio", "fre"),         Stream(2, "audio", "eng", true),
          Stream(3, "data", "eng"),       Stream(4, "audio", "en"),          Stream(5, "subtitle", "eng"),
          Stream(6, "subtitle", "ger", true), Stream(7, "subtitle", "fra", false, true)};
}

TEST(StreamFacts, AudioTrackRules) {
  struct Case {
    std::string rule;
    std::vector<int> streams;
    size_t warnings;
    bool refused;
  };
  const Case cases[] = {
      {"", {2}, 0, false},             // the default track, not the first in the file
      {"first", {2}, 0, false},
      {"all", {1, 2, 4}, 0, false},
      {"eng", {2, 4}, 0, false},        // "en" and "eng" are one language
      {"fr", {1}, 0, false},
      {"eng,fre", {1, 2, 4}, 0, false},  // the file's order, not the rule's
      {"3,1", {1, 4}, 0, false},
      {"2,9", {2}, 1, false},
      {"deu,fr", {1}, 1, false},
      {"deu", {}, 1, true},
      {"4", {}, 1, true},
  };
  for (const Case& c : cases) {
    const TTrackChoice choice = ChooseAudioTracks(Film(), c.rule);
    EXPECT_EQ(choice.Streams, c.streams) << c.rule;
    EXPECT_EQ(choice.Warnings.size(), c.warnings) << c.rule;
    EXPECT_EQ(!choice.Refusal.empty(), c.refused) << c.rule;
  }
  EXPECT_EQ(ChooseAudioTracks({Stream(0, "video", "")}, "all").Refusal, "the source has no audio track");
  // A file beside the source is no audio track.
  TStreamFacts beside = Stream(-1, "audio", "eng");
  beside.File = "/x/film.mka";
  EXPECT_EQ(ChooseAudioTracks({beside}, "all").Streams, std::vector<int>{});
}

TEST(StreamFacts, RuleForms) {
  for (const char* good : {"all", "first", "eng", "eng,fr", "1", "1,3", "2, 4"})
    EXPECT_EQ(AudioTrackRuleProblem(good), "") << good;
  for (const char* bad : {"", "english", "0", "1,eng", "eng,,fr", "e1", "1000"})
    EXPECT_NE(AudioTrackRuleProblem(bad), "") << bad;
  for (const char* good : {"none", "copy", "burn", "forced", "burn:eng", "burn:de", "burn:2"})
    EXPECT_EQ(SubtitleChoiceProblem(good), "") << good;
  for (const char* bad : {"", "keep", "burn:", "burn:0", "burn:english", "forced:eng"})
    EXPECT_NE(SubtitleChoiceProblem(bad), "") << bad;
}

TEST(StreamFacts, BurnChoices) {
  std::vector<TStreamFacts> streams = Film();
  TStreamFacts beside = Stream(-1, "subtitle", "spa");
  beside.File = "/films/film.es.srt";
  streams.push_back(beside);
  struct Case {
    std::string choice;
    int stream;
    std::string file;
    bool forcedOnly;
    bool refused;
  };
  const Case cases[] = {
      {"burn", 6, "", false, false},  // the default subtitle stream
      {"burn:de", 6, "", false, false},
      {"burn:fre", 7, "", false, false},
      {"burn:1", 5, "", false, false},
      {"burn:4", -1, "/films/film.es.srt", false, false},  // the file counts after the streams
      {"burn:spa", -1, "/films/film.es.srt", false, false},
      {"burn:jpn", -1, "", false, true},
      {"burn:5", -1, "", false, true},
      {"forced", 7, "", true, false},  // the stream flagged forced
  };
  for (const Case& c : cases) {
    const TBurnChoice burn = ChooseBurnSubtitle(streams, c.choice);
    EXPECT_EQ(burn.Stream, c.stream) << c.choice;
    EXPECT_EQ(burn.File, c.file) << c.choice;
    EXPECT_EQ(burn.ForcedOnly, c.forcedOnly) << c.choice;
    EXPECT_EQ(!burn.Refusal.empty(), c.refused) << c.choice;
  }
  // No stream flagged forced: the forced events of the default one; no subtitles: nothing, and
  // that is no failure for "forced" (most films have none) but is for "burn".
  const std::vector<TStreamFacts> plain = {Stream(0, "video", ""), Stream(1, "subtitle", "eng"),
                                           Stream(2, "subtitle", "fre", true)};
  const TBurnChoice forced = ChooseBurnSubtitle(plain, "forced");
  EXPECT_EQ(forced.Stream, 2);
  EXPECT_TRUE(forced.ForcedOnly);
  const std::vector<TStreamFacts> none = {Stream(0, "video", ""), Stream(1, "audio", "eng")};
  EXPECT_FALSE(ChooseBurnSubtitle(none, "forced").Any());
  EXPECT_EQ(ChooseBurnSubtitle(none, "forced").Refusal, "");
  EXPECT_EQ(ChooseBurnSubtitle(none, "burn").Refusal, "the source has no subtitles to burn");
}

TEST(StreamFacts, SubtitleFilesBesideTheSource) {
  namespace fs = std::filesystem;
  const std::string dir = testing::TempPath("beside_files");
  fs::create_directories(dir);
  for (const char* name : {"film.mkv", "film.srt", "film.de.srt", "film.ass", "film.director.srt", "films.srt",
                           "film.SRT.txt", "other.srt"})
    std::ofstream(dir + "/" + name) << "1\n";
  fs::create_directories(dir + "/film.en.srt");  // a folder is no file
  const std::vector<TStreamFacts> files = ExternalSubtitleFiles(dir + "/film.mkv");
  std::vector<std::string> seen;
  for (const TStreamFacts& f : files) {
    EXPECT_EQ(f.Kind, "subtitle");
    EXPECT_EQ(f.Index, -1);
    seen.push_back(fs::path(f.File).filename().string() + " " + f.Codec + " " + f.Language);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"film.ass ass ", "film.de.srt subrip deu", "film.srt subrip "}));
  EXPECT_EQ(SubtitleFileLanguage("/a/film.fr.srt"), "fra");
  EXPECT_EQ(SubtitleFileLanguage("/a/film.srt"), "");
  EXPECT_EQ(SubtitleFileLanguage("/a/my.film.srt"), "");
}

class StreamFactsOfFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::RequireLibraries(); }
};

// The colour description and the HDR kind come from the stream's tags.
TEST_F(StreamFactsOfFiles, VideoColourAndHdrKind) {
  struct Case {
    int primaries, trc, matrix, range;
    std::string hdr, transfer, primariesName;
  };
  const Case cases[] = {
      {9, 16, 9, 1, "pq", "smpte2084", "bt2020"},
      {9, 18, 9, 1, "hlg", "arib-std-b67", "bt2020"},
      {1, 1, 1, 1, "sdr", "bt709", "bt709"},
      {2, 2, 2, 0, "sdr", "", ""},
  };
  for (const Case& c : cases) {
    testing::MediaSpec spec;
    spec.path = testing::TempPath("colour_" + std::to_string(c.trc) + ".mkv");
    spec.video_codec = "ffv1";
    spec.duration_s = 0.2;
    spec.color_primaries = c.primaries;
    spec.color_trc = c.trc;
    spec.colorspace = c.matrix;
    spec.color_range = c.range;
    ASSERT_EQ(testing::MakeMedia(spec), "");
    AVFormatContext* ic = nullptr;
    ASSERT_GE(ff::avformat_open_input(&ic, spec.path.c_str(), nullptr, nullptr), 0);
    ff::avformat_find_stream_info(ic, nullptr);
    const std::vector<TStreamFacts> streams = ReadStreamFacts(ic);
    ff::avformat_close_input(&ic);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].Kind, "video");
    EXPECT_EQ(streams[0].Codec, "ffv1");
    EXPECT_EQ(streams[0].Hdr, c.hdr) << c.trc;
    EXPECT_EQ(streams[0].Transfer, c.transfer) << c.trc;
    EXPECT_EQ(streams[0].Primaries, c.primariesName) << c.trc;
    EXPECT_EQ(streams[0].Range, c.range == 1 ? "tv" : "") << c.trc;
  }
  EXPECT_EQ(HdrKind(AVCOL_TRC_SMPTE2084), "pq");
  EXPECT_EQ(HdrKind(AVCOL_TRC_ARIB_STD_B67), "hlg");
  EXPECT_EQ(HdrKind(AVCOL_TRC_BT2020_10), "sdr");
}

}  // namespace
}  // namespace tessivane
