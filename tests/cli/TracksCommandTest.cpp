// tessivane-cli convert with --audio-tracks and --subtitles on a film shaped like a disc's: three
// audio tracks (English, French, an English commentary with its title and flag, mono) and three
// subtitle streams (SubRip, ASS and a DVD picture subtitle flagged forced). Every output is read
// back with libavformat (streams, codecs, languages, titles, flags, order) and decoded whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CliProcess.h"
#include "medialib/MediaLib.h"
#include "support/Fixtures.h"

namespace {

namespace fs = std::filesystem;
using tessivane::testing::ConvertRun;
using tessivane::testing::TempPath;

// One stream of an output as read back.
struct Held {
  std::string kind, codec, language, title;
  int disposition = 0;
};

std::vector<Held> ReadStreams(const std::string& path) {
  std::vector<Held> list;
  AVFormatContext* ic = nullptr;
  if (ff::avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return list;
  ff::avformat_find_stream_info(ic, nullptr);
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream* st = ic->streams[i];
    Held h;
    const char* kind = ff::av_get_media_type_string(st->codecpar->codec_type);
    h.kind = kind ? kind : "?";
    h.codec = ff::avcodec_get_name(st->codecpar->codec_id);
    if (const AVDictionaryEntry* e = ff::av_dict_get(st->metadata, "language", nullptr, 0)) h.language = e->value;
    if (const AVDictionaryEntry* e = ff::av_dict_get(st->metadata, "title", nullptr, 0)) h.title = e->value;
    h.disposition = st->disposition;
    list.push_back(h);
  }
  ff::avformat_close_input(&ic);
  return list;
}

// "audio eng 'Main' +default" ... one line per stream of `kind`, in file order.
std::vector<std::string> Lines(const std::vector<Held>& streams, const std::string& kind, bool withCodec) {
  std::vector<std::string> lines;
  for (const Held& h : streams) {
    if (h.kind != kind) continue;
    std::string line = (withCodec ? h.codec + " " : std::string()) + (h.language.empty() ? "-" : h.language);
    if (!h.title.empty()) line += " '" + h.title + "'";
    if (h.disposition & AV_DISPOSITION_DEFAULT) line += " +default";
    if (h.disposition & AV_DISPOSITION_FORCED) line += " +forced";
    if (h.disposition & AV_DISPOSITION_COMMENT) line += " +comment";
    lines.push_back(line);
  }
  return lines;
}

class TracksCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tessivane::testing::RequireLibraries();
    ff::av_log_set_level(AV_LOG_QUIET);
    folder_ = TempPath("tracks");
    fs::create_directories(folder_);
    tessivane::testing::MediaSpec spec;
    spec.path = folder_ + "/film.mkv";
    spec.video_codec = "libx264";
    spec.duration_s = 2.0;
    spec.sample_rate = 48000;
    spec.tracks = {
        {"audio", "aac", "eng", "Main", AV_DISPOSITION_DEFAULT, 2},
        {"audio", "aac", "fre", "", 0, 2},
        {"audio", "aac", "eng", "Director's commentary", AV_DISPOSITION_COMMENT, 1},
        {"subtitle", "subrip", "eng", "", AV_DISPOSITION_DEFAULT, 0},
        {"subtitle", "ass", "fre", "Styled", 0, 0},
        {"subtitle", "dvdsub", "eng", "Signs", AV_DISPOSITION_FORCED, 0},
    };
    made_ = tessivane::testing::MakeMedia(spec);
    // Fast presets of the three containers (the test's own files).
    const auto preset = [](const std::string& name, const std::string& body) {
      const std::string path = folder_ + "/" + name + ".json";
      std::ofstream(path) << body;
      return path;
    };
    mkv_ = preset("mkv", R"({"version": 1, "name": "t mkv", "container": "matroska", "extension": "mkv",
      "video": {"encoder": "libx264", "speed": "ultrafast"}, "audio": {"encoder": "aac", "bitrate": 96000}})");
    mkv_all_ = preset("mkv_all", R"({"version": 1, "name": "t mkv all", "container": "matroska", "extension": "mkv",
      "video": {"encoder": "libx264", "speed": "ultrafast"},
      "audio": {"encoder": "aac", "bitrate": 96000, "tracks": "all"}, "subtitles": "copy"})");
    mp4_ = preset("mp4", R"({"version": 1, "name": "t mp4", "container": "mp4", "extension": "mp4",
      "video": {"encoder": "libx264", "speed": "ultrafast"}, "audio": {"encoder": "aac", "bitrate": 96000}})");
    webm_ = preset("webm", R"({"version": 1, "name": "t webm", "container": "webm", "extension": "webm",
      "video": {"encoder": "libvpx-vp9", "speed": "8", "quality": 40}, "audio": {"encoder": "libopus", "bitrate": 64000}})");
  }

  // Runs convert of `source` into a folder of its own.
  static ConvertRun Convert(const std::string& source, const std::string& preset, const std::vector<std::string>& extra,
                            const std::string& name) {
    const std::string out = folder_ + "/out_" + name;
    fs::create_directories(out);
    std::vector<std::string> args = {"--preset", preset, "-o", out};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(source);
    return tessivane::testing::RunConvert(args, out);
  }

  static std::string folder_, made_, mkv_, mkv_all_, mp4_, webm_;
};
std::string TracksCommand::folder_, TracksCommand::made_, TracksCommand::mkv_, TracksCommand::mkv_all_,
    TracksCommand::mp4_, TracksCommand::webm_;

TEST_F(TracksCommand, TheFixtureHoldsWhatTheCasesExpect) {
  ASSERT_EQ(made_, "");
  const std::vector<Held> source = ReadStreams(folder_ + "/film.mkv");
  EXPECT_EQ(Lines(source, "audio", true),
            (std::vector<std::string>{"aac eng 'Main' +default", "aac fre", "aac eng 'Director's commentary' +comment"}));
  EXPECT_EQ(Lines(source, "subtitle", true),
            (std::vector<std::string>{"subrip eng +default", "ass fre 'Styled'", "dvd_subtitle eng 'Signs' +forced"}));
}

// Every combination gives the streams, languages, titles, flags and order it asks for.
TEST_F(TracksCommand, EachChoiceGivesItsStreams) {
  ASSERT_EQ(made_, "");
  struct Case {
    const char* name;
    std::string* preset;
    std::vector<std::string> options;
    std::vector<std::string> audio;      // language, title, flags (the codec is the preset's)
    std::vector<std::string> subtitles;  // codec, language, title, flags
    std::string warning;                 // a text stderr holds ("" none)
  };
  const std::vector<Case> cases = {
      // Without the options a preset keeps one track (the default one, as it always did: its
      // language and flags, no title) and its subtitle rule.
      {"default", &mkv_, {}, {"eng +default"}, {}, ""},
      {"all", &mkv_, {"--audio-tracks", "all"},
       {"eng 'Main' +default", "fre", "eng 'Director's commentary' +comment"}, {}, ""},
      {"first", &mkv_, {"--audio-tracks", "first"}, {"eng 'Main' +default"}, {}, ""},
      // Two- and three-letter codes of the same language alike; the source's order kept.
      {"french", &mkv_, {"--audio-tracks", "fr"}, {"fre"}, {}, ""},
      {"english", &mkv_, {"--audio-tracks", "eng"}, {"eng 'Main' +default", "eng 'Director's commentary' +comment"},
       {}, ""},
      {"numbers", &mkv_, {"--audio-tracks", "3,1"}, {"eng 'Main' +default", "eng 'Director's commentary' +comment"},
       {}, ""},
      {"missing language", &mkv_, {"--audio-tracks", "deu,fra"}, {"fre"}, {}, "no audio track in language 'deu'"},
      {"copy mkv", &mkv_, {"--subtitles", "copy"}, {"eng +default"},
       {"subrip eng +default", "ass fre 'Styled'", "dvd_subtitle eng 'Signs' +forced"}, ""},
      // MP4 enables the first track of a kind where none is flagged default.
      {"copy mp4", &mp4_, {"--subtitles", "copy", "--audio-tracks", "2"}, {"fre +default"},
       {"mov_text eng +default", "mov_text fre"}, "(dvd_subtitle) left out: mp4 takes no picture subtitles"},
      {"copy webm", &webm_, {"--subtitles", "copy"}, {"eng +default"}, {"webvtt eng +default", "webvtt fre 'Styled'"},
       "(dvd_subtitle) left out: webm takes no picture subtitles"},
      // The preset's own rules, and the command line over them.
      // A preset's "subtitles": "copy" is its default subtitle stream in the container's own kind.
      {"preset rule", &mkv_all_, {}, {"eng 'Main' +default", "fre", "eng 'Director's commentary' +comment"},
       {"ass eng +default"}, ""},
      {"preset overridden", &mkv_all_, {"--audio-tracks", "fra", "--subtitles", "none"}, {"fre"}, {}, ""},
      {"copied tracks", &mkv_all_, {"--copy-compatible", "--subtitles", "copy"},
       {"eng 'Main' +default", "fre", "eng 'Director's commentary' +comment"},
       {"subrip eng +default", "ass fre 'Styled'", "dvd_subtitle eng 'Signs' +forced"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConvertRun r = Convert(folder_ + "/film.mkv", *c.preset, c.options, c.name);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_FALSE(r.output.empty()) << r.out;
    const std::vector<Held> held = ReadStreams(r.output);
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(held.front().kind, "video");
    EXPECT_EQ(Lines(held, "audio", false), c.audio);
    EXPECT_EQ(Lines(held, "subtitle", true), c.subtitles);
    if (!c.warning.empty()) {
      EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    }
    // Everything written decodes: each audio track to its whole length, each subtitle stream
    // to its two cues.
    const tessivane::testing::MediaFacts facts = tessivane::testing::ReadBack(r.output);
    ASSERT_TRUE(facts.ok) << facts.error;
    for (const auto& s : facts.streams) {
      EXPECT_EQ(s.decode_errors, 0) << s.kind << " " << s.codec;
      if (s.kind == "audio") {
        EXPECT_NEAR(s.duration_s, 2.0, 0.1) << s.codec;
      }
      if (s.kind == "subtitle") {
        EXPECT_EQ(s.frames_or_samples, 2) << s.codec;
      }
    }
  }
}

TEST_F(TracksCommand, NothingLeftFailsTheJob) {
  ASSERT_EQ(made_, "");
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--audio-tracks", "deu"}, std::vector<std::string>{"--audio-tracks", "7"},
        std::vector<std::string>{"--subtitles", "burn:jpn"}}) {
    const ConvertRun r = Convert(folder_ + "/film.mkv", mkv_, options, "none_left_" + options[1]);
    EXPECT_EQ(r.status, 1) << options[1] << "\n" << r.out << r.err;
    EXPECT_TRUE(r.output.empty()) << r.out;
  }
}

// A sound format of one stream writes the first track asked for, and says so.
TEST_F(TracksCommand, OneStreamFormatsKeepTheFirstTrack) {
  ASSERT_EQ(made_, "");
  const std::string preset = folder_ + "/mp3.json";
  std::ofstream(preset) << R"({"version": 1, "name": "t mp3", "container": "mp3", "extension": "mp3",
      "audio": {"encoder": "libmp3lame", "bitrate": 128000}})";
  const ConvertRun r = Convert(folder_ + "/film.mkv", preset, {"--audio-tracks", "fra,eng"}, "mp3");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("mp3 holds one audio track: only the first of those asked for is written"), std::string::npos)
      << r.err;
  const tessivane::testing::MediaFacts facts = tessivane::testing::ReadBack(r.output);
  ASSERT_TRUE(facts.ok) << facts.error;
  ASSERT_EQ(facts.streams.size(), 1u);
  EXPECT_EQ(facts.streams[0].channels, 2);  // the first in the file's order is the stereo main track
  EXPECT_NEAR(facts.streams[0].duration_s, 2.0, 0.1);
}

TEST_F(TracksCommand, MalformedChoicesAreUsageErrors) {
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--audio-tracks", "english"}, std::vector<std::string>{"--audio-tracks", "0"},
        std::vector<std::string>{"--audio-tracks", "eng,,fra"}, std::vector<std::string>{"--subtitles", "keep"},
        std::vector<std::string>{"--subtitles", "burn:x1"}}) {
    const ConvertRun r = Convert(folder_ + "/film.mkv", mkv_, options, "usage");
    EXPECT_EQ(r.status, 2) << options[1];
    EXPECT_NE(r.err.find("invalid " + options[0] + " '" + options[1] + "'"), std::string::npos) << r.err;
  }
}

// A subtitle file beside the source is copied like a stream of its own (after the embedded ones).
TEST_F(TracksCommand, SubtitleFileBesideTheSourceIsCopied) {
  ASSERT_EQ(made_, "");
  const std::string dir = folder_ + "/beside";
  fs::create_directories(dir);
  fs::copy_file(folder_ + "/film.mkv", dir + "/clip.mkv", fs::copy_options::overwrite_existing);
  std::ofstream(dir + "/clip.de.srt") << "1\n00:00:00,200 --> 00:00:00,900\nEins\n\n2\n00:00:01,200 --> 00:00:01,800\nZwei\n";
  const ConvertRun r = Convert(dir + "/clip.mkv", mp4_, {"--subtitles", "copy"}, "beside");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<Held> held = ReadStreams(r.output);
  EXPECT_EQ(Lines(held, "subtitle", true), (std::vector<std::string>{"mov_text eng +default", "mov_text fre", "mov_text deu"}));
  const tessivane::testing::MediaFacts facts = tessivane::testing::ReadBack(r.output);
  ASSERT_TRUE(facts.ok) << facts.error;
  ASSERT_EQ(facts.streams.size(), 5u);
  EXPECT_EQ(facts.streams[4].frames_or_samples, 2);
  EXPECT_NEAR(facts.duration_s, 2.0, 0.15);
}

// probe --json --streams lists what the film holds, the subtitle file beside it last.
TEST_F(TracksCommand, ProbeListsTheStreams) {
  ASSERT_EQ(made_, "");
  const std::string dir = folder_ + "/probe";
  fs::create_directories(dir);
  fs::copy_file(folder_ + "/film.mkv", dir + "/movie.mkv", fs::copy_options::overwrite_existing);
  std::ofstream(dir + "/movie.fr.srt") << "1\n00:00:00,200 --> 00:00:00,900\nUn\n";
  const tessivane::testing::ShellRun r = tessivane::testing::RunShell(
      tessivane::testing::ShellQuote(TESSIVANE_CLI_PATH) + " probe --json --streams " +
      tessivane::testing::ShellQuote(dir + "/movie.mkv") + " 2>/dev/null");
  ASSERT_EQ(r.status, 0) << r.out;
  const nlohmann::json rows = nlohmann::json::parse(r.out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["video_size"], "320x240");  // the row's cells as before
  const nlohmann::json& streams = rows[0]["streams"];
  ASSERT_EQ(streams.size(), 8u) << r.out;
  std::vector<std::string> seen;
  for (const auto& s : streams)
    seen.push_back(s["kind"].get<std::string>() + " " + s["codec"].get<std::string>() + " " +
                   s["language"].get<std::string>() + (s["default"].get<bool>() ? " default" : "") +
                   (s["forced"].get<bool>() ? " forced" : "") + (s["commentary"].get<bool>() ? " commentary" : ""));
  EXPECT_EQ(seen, (std::vector<std::string>{"video h264 ", "audio aac eng default", "audio aac fre",
                                            "audio aac eng commentary", "subtitle subrip eng default",
                                            "subtitle ass fre", "subtitle dvd_subtitle eng forced",
                                            "subtitle subrip fra"}));
  EXPECT_EQ(streams[0]["hdr"], "sdr");
  EXPECT_EQ(streams[3]["title"], "Director's commentary");
  EXPECT_EQ(streams[6]["picture_subtitle"], true);
  EXPECT_EQ(streams[7]["index"], -1);
  EXPECT_EQ(streams[7]["file"], dir + "/movie.fr.srt");
  // Without --streams the rows stay as they were.
  const tessivane::testing::ShellRun plain = tessivane::testing::RunShell(
      tessivane::testing::ShellQuote(TESSIVANE_CLI_PATH) + " probe --json " +
      tessivane::testing::ShellQuote(dir + "/movie.mkv") + " 2>/dev/null");
  EXPECT_FALSE(nlohmann::json::parse(plain.out)[0].contains("streams"));
}

// The pipelined run writes the same tracks, byte for byte, as the serial one (in MP4: Matroska
// gives every file its own segment id).
TEST_F(TracksCommand, PipelinedRunWritesTheSameBytes) {
  ASSERT_EQ(made_, "");
  // (the one-track job shows that the comparison holds for what the program always wrote)
  const std::vector<std::vector<std::string>> choices = {{}, {"--audio-tracks", "all", "--subtitles", "copy"}};
  for (size_t k = 0; k < choices.size(); ++k) {
    SCOPED_TRACE(k);
    std::string bytes[2];
    for (int on = 0; on < 2; ++on) {
      std::vector<std::string> options = choices[k];
      options.insert(options.end(), {"--threads", "1", "--pipeline", on ? "on" : "off"});
      const ConvertRun r = Convert(folder_ + "/film.mkv", mp4_, options,
                                   "pipeline_" + std::to_string(k) + (on ? "_on" : "_off"));
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      bytes[on] = tessivane::testing::ReadTextFile(r.output);
    }
    EXPECT_FALSE(bytes[0].empty());
    EXPECT_TRUE(bytes[0] == bytes[1]) << "the pipelined output differs";
  }
}

// The outputs with every track play in a player of another stack.
TEST_F(TracksCommand, OutputsWithAllTracksPlay) {
  ASSERT_EQ(made_, "");
  for (std::string* preset : {&mkv_all_, &mp4_}) {
    const ConvertRun r = Convert(folder_ + "/film.mkv", *preset, {"--audio-tracks", "all", "--subtitles", "copy"},
                                 "play_" + fs::path(*preset).stem().string());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string refusal = tessivane::testing::OtherPlayerRefusal(r.output);
    if (refusal == "gst-launch-1.0 is not installed") GTEST_SKIP() << refusal;
    EXPECT_EQ(refusal, "") << r.output;
  }
}

}  // namespace
