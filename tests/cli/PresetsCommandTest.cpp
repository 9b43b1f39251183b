// tessivane-cli presets and convert --preset: the checks of a preset file (each kind of mistake
// refused with its one-line reason, the other presets still loaded), export/import byte for byte,
// the user's preset over the shipped one, and every shipped preset run on real-shaped sources
// with its output read back (codec, profile, bit depth, tag, size, index at the front, length).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "PresetOutputs.h"
#include "support/FieldCorpus.h"
#include "support/Fixtures.h"
#include "medialib/FFmpegHeaders.h"
#include "medialib/MediaLib.h"

namespace fs = std::filesystem;
using namespace tessivane::testing;

namespace {

// Runs the CLI with its own config folder (the user's presets there), stderr after stdout.
ShellRun RunCliIn(const std::string& config, const std::vector<std::string>& args) {
  // The assignment in front of the command reaches that one process and leaves the test program's
  // environment alone. Quoting keeps a name such as H.264 MP4 1080p one argument.
  std::string command = "XDG_CONFIG_HOME=" + ShellQuote(config) + " " + ShellQuote(TESSIVANE_CLI_PATH);
  for (const auto& a : args) command += " " + ShellQuote(a);
  return RunShell(command + " 2>&1");
}

// Emptied before use, so presets or outputs left by an earlier run cannot satisfy a check. A
// second call with the same name wipes what the first caller put there, so outputs have to be read
// before that.
std::string FreshFolder(const std::string& name) {
  const std::string folder = TempPath(name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// Binary mode keeps the bytes as given, which the round-trip comparison relies on. The temporary
// stream closes at the end of the statement, so the text is on disk before the CLI is started.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The shipped presets are read from the build folder, the same place the check of shipped files
// iterates, so the comparison is with what the built program is delivered with.
std::string ShippedText(const std::string& file) {
  return ReadTextFile(std::string(TESSIVANE_BUILD_DIR) + "/bin/presets/" + file);
}


}  // namespace

// Each case is written to a file, given to `presets check` by path, and must come back with status
// 1 and one line made of the path and the reason. The shipped presets then go through the same
// command, so a checker that refused too much would fail here as well.
TEST(PresetsCommand, RefusesEachKindOfMistakeWithItsOneLineReason) {
  const std::string folder = FreshFolder("preset_refusals");
  // A fragment without outer braces or a trailing comma: a case puts it last and closes the object
  // itself. Its fields are valid, so what the case puts in front of it is what gets refused.
  const std::string good_video =
      R"("video": {"encoder": "libx264", "quality": 21.0}, "audio": {"encoder": "aac", "bitrate": 128000})";
  struct Case {
    const char* file;
    std::string text;
    const char* reason;  // what the one line must say after the file's name
  };
  const std::vector<Case> cases = {
      {"not_json.json", "{\"version\": 1,", "not JSON"},
      {"unknown_field.json", R"({"version": 1, "name": "x", "container": "mp4", "extension": "mp4", "colour": 1, )" + good_video + "}",
       "field 'colour': unknown field"},
      {"no_name.json", R"({"version": 1, "container": "mp4", "extension": "mp4", )" + good_video + "}", "field 'name': missing"},
      {"newer.json", R"({"version": 2, "name": "x", "container": "mp4", "extension": "mp4", )" + good_video + "}",
       "field 'version': 2 is newer than this program reads (1)"},
      {"unknown_encoder.json",
       R"({"version": 1, "name": "x", "container": "mp4", "extension": "mp4", "video": {"encoder": "libx999"}})",
       "field 'video.encoder': unknown encoder 'libx999'"},
      {"audio_as_video.json",
       R"({"version": 1, "name": "x", "container": "mp4", "extension": "mp4", "video": {"encoder": "aac"}})",
       "field 'video.encoder': 'aac' is no video encoder"},
      {"opus_in_m4a.json",
       R"({"version": 1, "name": "x", "container": "ipod", "extension": "m4a", "audio": {"encoder": "libopus"}})",
       "field 'audio.encoder': container 'ipod' cannot take opus (encoder 'libopus')"},
      {"hevc_in_webm.json",
       R"({"version": 1, "name": "x", "container": "webm", "extension": "webm", "video": {"encoder": "libx265"}})",
       "field 'video.encoder': container 'webm' cannot take hevc (encoder 'libx265')"},
      {"crf_out_of_range.json",
       R"({"version": 1, "name": "x", "container": "mp4", "extension": "mp4", "video": {"encoder": "libx264", "quality": 80}})",
       "field 'video.quality': 80 is out of range for libx264 (0 ... 51)"},
      {"width_out_of_range.json",
       R"({"version": 1, "name": "x", "container": "mp4", "extension": "mp4", "video": {"encoder": "libx264", "max_width": 99999}})",
       "field 'video.max_width': 99999 is out of range (16 ... 16384)"},
      {"bad_speed.json",
       R"({"version": 1, "name": "x", "container": "mp4", "extension": "mp4", "video": {"encoder": "libx264", "speed": "warp"}})",
       "field 'video.speed': 'warp' is no speed preset of libx264"},
      {"svt_speed.json",
       R"({"version": 1, "name": "x", "container": "mkv", "extension": "mkv", "video": {"encoder": "libsvtav1", "speed": "20"}})",
       "field 'video.speed': '20' is no speed preset of libsvtav1 (0 ... 13)"},
      {"both_modes.json",
       R"({"version": 1, "name": "x", "container": "mp4", "extension": "mp4", "video": {"encoder": "libx264", "quality": 20, "bitrate": 2000000}})",
       "field 'video.bitrate': give either quality or bitrate, not both"},
      {"pixel_format.json",
       R"({"version": 1, "name": "x", "container": "matroska", "extension": "mkv", "video": {"encoder": "libsvtav1", "pixel_format": "yuv444p"}})",
       "field 'video.pixel_format': encoder 'libsvtav1' cannot take pixel format 'yuv444p'"},
      {"unknown_container.json",
       R"({"version": 1, "name": "x", "container": "mkv", "extension": "mkv", "video": {"encoder": "libx264"}})",
       "field 'container': unknown container 'mkv'"},
      {"encoder_option.json",
       R"({"version": 1, "name": "x", "container": "mp4", "extension": "mp4", "video": {"encoder": "libx264", "options": {"x265-params": "a=1"}}})",
       "field 'video.options.x265-params': encoder 'libx264' has no option 'x265-params'"},
      {"muxer_option.json",
       R"({"version": 1, "name": "x", "container": "matroska", "extension": "mkv", "audio": {"encoder": "flac"}, "muxer_options": {"movflags": "+faststart"}})",
       "field 'muxer_options.movflags': container 'matroska' has no option 'movflags'"},
      {"copy_with_quality.json",
       R"({"version": 1, "name": "x", "container": "matroska", "extension": "mkv", "video": {"encoder": "copy", "quality": 20}})",
       "field 'video.quality': a copied stream is not encoded"},
      {"bad_tag.json",
       R"({"version": 1, "name": "x", "container": "mp4", "extension": "mp4", "video": {"encoder": "libx265", "tag": "hvc"}})",
       "field 'video.tag': 'hvc' must be four characters"},
      {"opus_rate.json",
       R"({"version": 1, "name": "x", "container": "opus", "extension": "opus", "audio": {"encoder": "libopus", "sample_rate": 44100}})",
       "field 'audio.sample_rate': encoder 'libopus' cannot take 44100 Hz"},
      {"nothing.json", R"({"version": 1, "name": "x", "container": "mp4", "extension": "mp4"})",
       "a preset writes video, audio or both"},
  };
  for (const Case& c : cases) {
    const std::string path = folder + "/" + c.file;
    WriteFile(path, c.text);
    // The folder serves as config home too, but the files lie directly in it and not under
    // tessivane/presets, so they are met as paths on the command line and not as installed user
    // presets.
    const ShellRun run = RunCliIn(folder, {"presets", "check", path});
    EXPECT_EQ(run.status, 1) << c.file << ": " << run.out;
    const std::string expected_start = path + ": ";
    // rfind with position 0 can match at the very start alone, which makes this a "starts with"
    // test: the line has to open with the path exactly as it was passed.
    EXPECT_EQ(run.out.rfind(expected_start, 0), 0u) << c.file << ": " << run.out;
    EXPECT_NE(run.out.find(c.reason), std::string::npos) << c.file << ": " << run.out;
    // stderr is merged into the text, so a second complaint, a usage hint or a stray warning on
    // either stream would raise the count above one.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << c.file << ": " << run.out;
  }
  // Each shipped preset passes the same check.
  for (const auto& entry : fs::directory_iterator(std::string(TESSIVANE_BUILD_DIR) + "/bin/presets")) {
    const ShellRun run = RunCliIn(folder, {"presets", "check", entry.path().string()});
    EXPECT_EQ(run.status, 0) << entry.path() << ": " << run.out;
  }
}

// A refused user preset must cost nothing but itself: the listing still succeeds, names the file
// and the reason, and goes on to show the shipped presets.
TEST(PresetsCommand, ABadUserFileLeavesTheOtherPresetsLoaded) {
  const std::string config = FreshFolder("preset_bad_user");
  // FreshFolder makes just the config home; user presets are looked for two levels below it.
  fs::create_directories(config + "/tessivane/presets");
  const std::string bad = config + "/tessivane/presets/broken.json";
  WriteFile(bad, R"({"version": 1, "name": "Broken", "container": "mp4", "extension": "mp4", "video": {"encoder": "libx999"}})");
  const ShellRun run = RunCliIn(config, {"presets", "list"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find(bad + ": field 'video.encoder': unknown encoder 'libx999'"), std::string::npos) << run.out;
  // Case matters: the refusal checked above contains the path broken.json, which must not count as
  // a listed preset.
  EXPECT_EQ(run.out.find("Broken "), std::string::npos) << run.out;
  // A sample across video, remux and audio presets. Loading that stopped at the broken file would
  // leave some of these out.
  for (const char* name : {"H.264 MP4 1080p", "HEVC MP4 10-bit", "AV1 MKV", "VP9 WebM", "MKV Remux", "FLAC", "MP3 V0"})
    EXPECT_NE(run.out.find(name), std::string::npos) << name << "\n" << run.out;
}

// The steps build on one config folder and their order matters: the first export has to run while
// there is no user preset, and everything after the import has to see the changed copy in place of
// the shipped one.
TEST(PresetsCommand, ExportImportRoundTripsAndTheUserPresetWins) {
  const std::string config = FreshFolder("preset_round_trip");
  const std::string exported = config + "/exported.json";
  ASSERT_EQ(RunCliIn(config, {"presets", "export", "H.264 MP4 1080p", exported}).status, 0);
  // Compared as text, not as parsed fields, so spacing, key order and the spelling 21.0 must come
  // through the export unchanged.
  EXPECT_EQ(ReadTextFile(exported), ShippedText("h264-mp4-1080p.json"));

  // A changed copy of the same name, imported: it replaces the shipped one.
  std::string changed = ReadTextFile(exported);
  // The search depends on how the shipped file spells the value. Should that file change, the
  // assertion stops the test here; replace() at npos would throw instead.
  const auto at = changed.find("\"quality\": 21.0");
  ASSERT_NE(at, std::string::npos);
  // 15 is the length of `"quality": 21.0`: nine characters for the quoted key, two for the colon
  // and blank, four for the number.
  changed.replace(at, 15, "\"quality\": 30.0");
  const std::string changed_path = config + "/changed.json";
  WriteFile(changed_path, changed);
  const ShellRun imported = RunCliIn(config, {"presets", "import", changed_path});
  ASSERT_EQ(imported.status, 0) << imported.out;
  // The imported file is named after the preset's name with blanks turned into underscores, not
  // after changed.json. The dot in H.264 stays.
  EXPECT_EQ(ReadTextFile(config + "/tessivane/presets/H.264_MP4_1080p.json"), changed);

  const std::string again = config + "/again.json";
  // Exported to a new path, so the text compared next cannot be left over from the first export.
  ASSERT_EQ(RunCliIn(config, {"presets", "export", "H.264 MP4 1080p", again}).status, 0);
  EXPECT_EQ(ReadTextFile(again), changed);
  const ShellRun list = RunCliIn(config, {"presets", "list"});
  const auto line = list.out.find("H.264 MP4 1080p ");
  ASSERT_NE(line, std::string::npos);
  // Cut down to the preset's own line, so the word "user" on another line does not count. On a
  // last line without a newline, npos - line is still larger than the rest, and substr stops at
  // the end of the text.
  EXPECT_NE(list.out.substr(line, list.out.find('\n', line) - line).find("user"), std::string::npos) << list.out;
  EXPECT_NE(RunCliIn(config, {"presets", "show", "H.264 MP4 1080p"}).out.find("\"quality\": 30.0"), std::string::npos);
}

TEST(PresetsCommand, FormatsJsonListsThePresetsAfterTheCatalogue) {
  const std::string config = FreshFolder("preset_formats");
  // Built by hand because RunCliIn adds 2>&1, which would mix messages from stderr into the JSON.
  const ShellRun run = RunShell("XDG_CONFIG_HOME=" + ShellQuote(config) + " " + ShellQuote(TESSIVANE_CLI_PATH) + " formats --json");
  ASSERT_EQ(run.status, 0);
  // The last catalogue entry against the first preset entry: if these two are in order, all the
  // others are too. Without a catalogue entry rfind gives npos, the largest value, and the
  // comparison below fails as it should.
  const auto last_catalogue = run.out.rfind("\"offered\": true");
  const auto first_preset = run.out.find("\"preset\": true");
  ASSERT_NE(first_preset, std::string::npos);
  EXPECT_LT(last_catalogue, first_preset);
  // The entry is checked in two pieces because the file path between them depends on the build
  // folder.
  EXPECT_NE(run.out.find(R"({"name": "HEVC MP4", "preset": true, "file": ")"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(R"("container": "mp4", "video": "libx265", "audio": "aac"})"), std::string::npos);
}

// Every shipped preset on a short real-shaped source, read back.
TEST(PresetsConvert, EveryShippedPresetWritesWhatItSays) {
  RequireLibraries();
  // RunConvert takes no config folder, so the variable is set in this process for the child to
  // inherit. Otherwise a preset of the same name in the real config home would replace the shipped
  // one under test.
  setenv("XDG_CONFIG_HOME", FreshFolder("preset_config").c_str(), 1);  // no user presets
  const std::string phone = FieldFixturePath("phone_h264_90k.mp4");   // 320x240, 90 kHz, AAC stereo
  const std::string dvd = FieldFixturePath("dvd_anamorphic.mpg");     // MPEG-2 720x576 16:9, AC-3
  const std::string deep = FieldFixturePath("deep_422_10bit.mkv");    // FFV1 4:2:2 10-bit, FLAC
  struct Case {
    const char* preset;
    std::string source;
    const char* extension;
    const char* video;  // "" none
    // -99 is FFmpeg's FF_PROFILE_UNKNOWN and also StreamLook's default, so it cannot collide with
    // a real profile.
    int profile;        // of the video (-99 not checked)
    // Of the output, not the source: AV1 MKV is fed the 10-bit clip and is expected to give 8.
    // Audio presets carry 0, which is not compared.
    int bits;
    // Given for the MP4 rows. Matroska and WebM name their codecs by ID strings and not by
    // four-character tags, so those rows leave it out.
    const char* tag;    // "" not checked
    const char* audio;
    bool index_first;   // MP4 / M4A: the moov box before the mdat box
    // Faster encoder speeds for the slow codecs. They shorten the run without changing the codec,
    // profile, depth or tag the row expects.
    std::vector<std::string> extra;
  };
  // In the HEVC MP4 10-bit row the source is 4:2:2 and the expected profile Main 10, which is a
  // 4:2:0 profile: the row demands that the depth stays at 10 while the chroma is reduced.
  const std::vector<Case> cases = {
      {"H.264 MP4 1080p", phone, ".mp4", "h264", FF_PROFILE_H264_HIGH, 8, "avc1", "aac", true, {}},
      {"H.264 MP4 Phone 720p", dvd, ".mp4", "h264", FF_PROFILE_H264_HIGH, 8, "avc1", "aac", true, {}},
      {"HEVC MP4", phone, ".mp4", "hevc", FF_PROFILE_HEVC_MAIN, 8, "hvc1", "aac", true, {"--speed", "ultrafast"}},
      {"HEVC MP4 10-bit", deep, ".mp4", "hevc", FF_PROFILE_HEVC_MAIN_10, 10, "hvc1", "aac", true, {"--speed", "ultrafast"}},
      {"HEVC MKV", phone, ".mkv", "hevc", FF_PROFILE_HEVC_MAIN, 8, "", "opus", false, {"--speed", "ultrafast"}},
      {"AV1 MP4", phone, ".mp4", "av1", -99, 8, "av01", "aac", true, {"--speed", "12"}},
      {"AV1 MKV", deep, ".mkv", "av1", -99, 8, "", "opus", false, {"--speed", "12"}},
      {"VP9 WebM", phone, ".webm", "vp9", -99, 8, "", "opus", false, {"--speed", "8"}},
      {"MKV Remux", dvd, ".mkv", "mpeg2video", -99, 8, "", "ac3", false, {}},
      {"FLAC", phone, ".flac", "", -99, 0, "", "flac", false, {}},
      {"Opus", phone, ".opus", "", -99, 0, "", "opus", false, {}},
      {"ALAC M4A", phone, ".m4a", "", -99, 0, "", "alac", true, {}},
      {"AAC M4A 256k", phone, ".m4a", "", -99, 0, "", "aac", true, {}},
      {"MP3 V0", phone, ".mp3", "", -99, 0, "", "mp3", false, {}},
      {"MP3 320k", phone, ".mp3", "", -99, 0, "", "mp3", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    // The pointer difference is the row's index, so HEVC MP4 10-bit, the fourth row, runs in
    // preset_run_3. It works because `c` is a reference into the vector; a copy would have an
    // unrelated address.
    const std::string dir = FreshFolder(std::string("preset_run_") + std::to_string(&c - cases.data()));
    std::vector<std::string> args = {"--preset", c.preset, "-o", dir};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(c.source);
    const ConvertRun run = RunConvert(args, dir);
    // A failed ASSERT leaves the whole test, so the rows after it are not run; the trace above
    // tells which preset it was. The EXPECT checks below let the row go on.
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(run.output.empty()) << run.out << run.err;
    EXPECT_EQ(fs::path(run.output).extension().string(), c.extension);
    const MediaFacts source = ReadBack(c.source);
    const MediaFacts out = ReadBack(run.output);
    ASSERT_TRUE(out.ok) << out.error;
    const StreamLook video = LookAt(run.output, AVMEDIA_TYPE_VIDEO);
    if (*c.video) {
      ASSERT_TRUE(video.found);
      // LookAt gives the codec's name and not the encoder's: a preset that encodes with libx265 is
      // expected as hevc.
      EXPECT_EQ(video.codec, c.video);
      if (c.profile != -99) {
        EXPECT_EQ(video.profile, c.profile);
      }
      EXPECT_EQ(video.bits, c.bits);
      if (*c.tag) {
        EXPECT_EQ(video.tag, c.tag);
      }
      const StreamFacts* in = source.Video();
      ASSERT_NE(in, nullptr);
      // A preset may shrink the picture but must not enlarge it.
      EXPECT_LE(video.width, in->width);
      EXPECT_LE(video.height, in->height);
      // 4:2:0 halves the chroma in both directions, so an odd side would have no whole chroma
      // size.
      EXPECT_EQ(video.width % 2, 0);
      EXPECT_EQ(video.height % 2, 0);
      EXPECT_EQ(out.Video()->decode_errors, 0);
      // The display aspect of the source kept.
      const double sar_in = LookAt(c.source, AVMEDIA_TYPE_VIDEO).sar.num > 0 ? av_q2d(LookAt(c.source, AVMEDIA_TYPE_VIDEO).sar) : 1.0;
      const double sar_out = video.sar.num > 0 ? av_q2d(video.sar) : 1.0;
      // For the DVD clip, 720x576 shown at 16:9 means pixels of 64:45: 720 * 64 / 45 / 576 = 1.78.
      // Widening it to 1024 square pixels would pass this line but fail the width check above. The
      // tolerance leaves room for sides rounded to even numbers.
      EXPECT_NEAR(video.width * sar_out / video.height, in->width * sar_in / in->height, 0.02);
      EXPECT_NEAR(out.Video()->duration_s, in->duration_s, 0.1);
      // No cap applies: every picture kept, none doubled (the phone clip's dropped frames stay
      // gaps where the container keeps times).
      EXPECT_EQ(out.Video()->frames_or_samples, in->frames_or_samples);
    } else {
      // LookAt passes over attached pictures, so cover art in an audio file would not fail this.
      EXPECT_FALSE(video.found);
    }
    const StreamLook audio = LookAt(run.output, AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(audio.found);
    EXPECT_EQ(audio.codec, c.audio);
    ASSERT_NE(out.Audio(), nullptr);
    // Not exact, since lossy encoders work in whole frames and add priming samples: one AAC frame
    // of 1024 samples lasts about 21 ms at 48 kHz.
    EXPECT_NEAR(out.Audio()->duration_s, source.Audio()->duration_s, 0.1);
    if (c.index_first) {
      const int64_t moov = TopBox(run.output, "moov"), mdat = TopBox(run.output, "mdat");
      // Both are asserted before the comparison because a missing moov gives -1, which would pass
      // as lying in front of the mdat. With the index first, a player can start before the whole
      // file has arrived.
      ASSERT_GE(moov, 0);
      ASSERT_GE(mdat, 0);
      EXPECT_LT(moov, mdat);
    }
  }
}

// Compares runs of one clip against each other, since exact sizes depend on the encoder library.
// Each pair differs in one option, so the difference in size comes from that option.
TEST(PresetsConvert, QualityAndSpeedChangeTheSizeTheExpectedWay) {
  RequireLibraries();
  setenv("XDG_CONFIG_HOME", FreshFolder("preset_config").c_str(), 1);  // no user presets
  const std::string phone = FieldFixturePath("phone_h264_90k.mp4");
  // Converts the phone clip with the extra options and returns the bytes of the video packets,
  // leaving out the container's own overhead as well as the sound.
  const auto size_with = [&](const std::vector<std::string>& extra, const char* name) {
    const std::string dir = FreshFolder(name);
    std::vector<std::string> args = {"--preset", "H.264 MP4 1080p", "-o", dir};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(phone);
    const ConvertRun run = RunConvert(args, dir);
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // lambda that returns one. A failed run gives 0 bytes, which the upper bounds below would
    // accept, so the failure has to be recorded here.
    EXPECT_EQ(run.status, 0) << run.err;
    // The video's bytes (the sound's are the same in every run).
    uintmax_t bytes = 0;
    if (!run.output.empty())
      for (const auto& packet : ReadPackets(run.output, "video")) bytes += packet.size();
    return bytes;
  };
  const uintmax_t fine = size_with({"--quality", "16"}, "preset_q16");
  const uintmax_t coarse = size_with({"--quality", "36"}, "preset_q36");
  // A lower number means finer quality. x264's rate roughly halves for every 6 steps, so 20 steps
  // make a factor of about ten, and asking for two leaves a wide margin.
  EXPECT_GT(fine, coarse * 2);
  const uintmax_t fast = size_with({"--speed", "ultrafast"}, "preset_ultrafast");
  const uintmax_t slow = size_with({"--speed", "slow"}, "preset_slow");
  // Both runs keep the preset's quality. The faster speed switches off compression tools and so
  // needs more bytes for about the same picture.
  EXPECT_GT(fast, slow);
  // A bit rate instead of the quality: the mean rate follows it (an easy clip stays below it).
  const uintmax_t high_rate = size_with({"--bitrate", "400k"}, "preset_rate_high");
  const uintmax_t low_rate = size_with({"--bitrate", "60k"}, "preset_rate_low");
  // Bits to bytes for one second of video, plus a tenth: 400000 / 8 = 50000, so at most 55000
  // bytes.
  EXPECT_LE(high_rate, 400000 / 8 * 11 / 10);
  // Looser at the low rate: 60000 / 8 = 7500, and 13/10 of it is 9750 bytes.
  EXPECT_LE(low_rate, 60000 / 8 * 13 / 10);
  // The rates are nearly seven times apart. Asking for just twice allows for the high run staying
  // well below its rate.
  EXPECT_GT(high_rate, low_rate * 2);
  const std::string dir = FreshFolder("preset_copy");
  // Quality modes apply to encoded video only.
  const ConvertRun copy = RunConvert({"--preset", "MKV Remux", "--quality", "20", "-o", dir, phone}, dir);
  // Options that do not fit the preset end with status 2, unlike the 1 that `presets check` gives
  // for a bad file.
  EXPECT_EQ(copy.status, 2);
  EXPECT_NE(copy.err.find("encodes no video"), std::string::npos) << copy.err;
}

// Makes a source of known length, converts it to given sizes, and checks that the size was met
// without cutting the clip short or damaging it. At the end, an encoder that cannot aim at a size
// must be refused before anything is written.
TEST(PresetsConvert, TargetSizeLandsWithinThreePerCent) {
  RequireLibraries();
  setenv("XDG_CONFIG_HOME", FreshFolder("preset_config").c_str(), 1);  // no user presets
  MediaSpec spec;
  spec.path = TempPath("preset_target_source.mp4");
  spec.video_codec = "libx264";
  // Twelve seconds: libx264's second pass misses a 4 s clip by up to 4.5 % depending on its
  // thread count (the machine's cores), and lands within 3 % from about 10 s on.
  spec.width = 320;
  spec.height = 180;
  spec.fps_num = 30000;
  spec.fps_den = 1001;
  // Far above what the targets leave: 540,000 bytes over 12 s is 360 kbit/s and 800,000 is 533
  // kbit/s, sound included. The encoder has to work down to the target.
  spec.video_bitrate = 4'000'000;
  spec.audio_codec = "aac";
  spec.sample_rate = 48000;
  spec.duration_s = 12.0;
  ASSERT_EQ(MakeMedia(spec), "");
  const std::string source = spec.path;
  // The smaller target runs with one thread and with the automatic count, because the thread count
  // shifts where the second pass lands. The first element spells out its type so that the plain
  // braces after it can be converted to it.
  for (const auto& [target, threads] : {std::pair<int64_t, const char*>{540'000, "1"}, {540'000, "auto"}, {800'000, "auto"}}) {
    SCOPED_TRACE(std::to_string(target) + " bytes, --threads " + threads);
    const std::string dir = FreshFolder("preset_target_" + std::to_string(target) + threads);
    const ConvertRun run = RunConvert(
        {"--preset", "H.264 MP4 1080p", "--speed", "veryfast", "--target-size", std::to_string(target), "--threads", threads, "-o", dir, source}, dir);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const double size = static_cast<double>(fs::file_size(run.output));
    // Measured on the whole file, so sound and container have to fit into the target too. For
    // 540,000 bytes the accepted range is 523,800 to 556,200.
    EXPECT_NEAR(size, static_cast<double>(target), 0.03 * static_cast<double>(target));
    const MediaFacts out = ReadBack(run.output);
    ASSERT_TRUE(out.ok);
    // A file cut off early could meet the size as well; the length rules that out.
    EXPECT_NEAR(out.Video()->duration_s, 12.0, 0.1);
    EXPECT_EQ(out.Video()->decode_errors, 0);
  }
  // Encoders without a two-pass mode, and presets without encoded video, are refused up front.
  const std::string dir = FreshFolder("preset_target_refused");
  const ConvertRun hevc = RunConvert({"--preset", "HEVC MP4", "--target-size", "1M", "-o", dir, source}, dir);
  EXPECT_EQ(hevc.status, 2);
  EXPECT_NE(hevc.err.find("encoder 'libx265' has no two-pass mode for --target-size"), std::string::npos) << hevc.err;
  // The two log files RunConvert leaves in the folder are all that may be there. A started output
  // or a pass log would be a third entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);  // stdout, stderr
}

// One 1080p source at 59.94 frames a second goes through a preset with caps and one without, so
// the second row shows that the reduction in the first comes from the preset and not from the
// conversion as such.
TEST(PresetsConvert, TheFrameRateCapHoldsAndSlowerSourcesKeepTheirRate) {
  RequireLibraries();
  setenv("XDG_CONFIG_HOME", FreshFolder("preset_config").c_str(), 1);  // no user presets
  MediaSpec spec;
  spec.path = TempPath("preset_60fps_source.mkv");
  spec.video_codec = "libx264";
  spec.width = 1920;
  spec.height = 1080;
  spec.fps_num = 60000;
  spec.fps_den = 1001;
  spec.audio_codec = "aac";
  spec.duration_s = 0.5;
  ASSERT_EQ(MakeMedia(spec), "");
  // The phone preset caps at 30 and at 720p; the 1080p preset keeps 59.94 and the size.
  struct Case {
    const char* preset;
    double fps;
    int width, height;
  };
  for (const Case& c : {Case{"H.264 MP4 Phone 720p", 30.0, 1280, 720}, Case{"H.264 MP4 1080p", 60000.0 / 1001, 1920, 1080}}) {
    SCOPED_TRACE(c.preset);
    const std::string dir = FreshFolder(std::string("preset_fps_") + (c.fps < 31 ? "30" : "60"));
    const ConvertRun run = RunConvert({"--preset", c.preset, "--speed", "ultrafast", "-o", dir, spec.path}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    const MediaFacts out = ReadBack(run.output);
    ASSERT_TRUE(out.ok);
    ASSERT_NE(out.Video(), nullptr);
    // Tight enough to tell 30 from 29.97: dropping every second picture of a 59.94 source would
    // give the latter and fail.
    EXPECT_NEAR(out.Video()->fps, c.fps, 0.01);
    EXPECT_EQ(out.Video()->width, c.width);
    EXPECT_EQ(out.Video()->height, c.height);
    // Half a second holds about 30 pictures. Keeping them all and just labelling them 30 a second
    // would stretch the clip to a full second, which this catches.
    EXPECT_NEAR(out.Video()->duration_s, 0.5, 0.1);
  }
}

// A 10-bit source stays 10-bit in the 10-bit preset and becomes 8-bit in the 8-bit ones; the
// source's colour description (BT.709 here) is carried either way.
TEST(PresetsConvert, DepthFollowsThePresetAndTheColourDescriptionIsCarried) {
  RequireLibraries();
  setenv("XDG_CONFIG_HOME", FreshFolder("preset_config").c_str(), 1);  // no user presets
  MediaSpec spec;
  spec.path = TempPath("preset_bt709_10bit.mkv");
  spec.video_codec = "libx264";
  spec.pix_fmt = "yuv420p10le";
  spec.width = 640;
  spec.height = 360;
  // The three fields have separate numberings, but 1 stands for BT.709 in each, so one chained
  // assignment sets them all.
  spec.color_primaries = spec.color_trc = spec.colorspace = 1;  // BT.709
  spec.color_range = 1;                                         // limited
  spec.duration_s = 0.5;
  ASSERT_EQ(MakeMedia(spec), "");
  // Checks the source itself first. Were it 8-bit already, the 8-bit rows would prove nothing and
  // the 10-bit row would blame the preset.
  ASSERT_EQ(LookAt(spec.path, AVMEDIA_TYPE_VIDEO).bits, 10);
  struct Case {
    const char* preset;
    int bits;
  };
  for (const Case& c : {Case{"HEVC MP4 10-bit", 10}, Case{"HEVC MP4", 8}, Case{"H.264 MP4 1080p", 8}}) {
    SCOPED_TRACE(c.preset);
    // Both 8-bit rows come out as preset_depth_8H. FreshFolder empties it between them, and each
    // output is read before the next row starts.
    const std::string dir = FreshFolder(std::string("preset_depth_") + std::to_string(c.bits) + c.preset[0]);
    const ConvertRun run = RunConvert({"--preset", c.preset, "--speed", "ultrafast", "-o", dir, spec.path}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(LookAt(run.output, AVMEDIA_TYPE_VIDEO).bits, c.bits);
    const ColourFacts colour = ReadColourTags(run.output);
    ASSERT_TRUE(colour.ok);
    // 1 is BT.709 again. A description lost on the way would read as 2, FFmpeg's value for
    // unspecified.
    EXPECT_EQ(colour.stream.primaries, 1);
    EXPECT_EQ(colour.stream.transfer, 1);
    EXPECT_EQ(colour.stream.matrix, 1);
  }
}
