// The option table as the one binding of option names to settings: what every row writes is
// cleared by ResetSettings, which options take no value, and the target presets as the options
// they give for each target and norm.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "engine/CustomFFmpeg.h"
#include "engine/EngineTestSupport.h"

namespace tessivane::testing {
namespace {

// A value each row accepts on a fresh engine (no input or output open yet).
const std::map<std::string, std::string> kSampleValues = {
    {"f", "avi"},
    {"map", "0:1"},
    {"map_meta_data", "0:0"},
    {"carry_metadata", ""},
    {"date_from_file", ""},
    {"strip_metadata", ""},
    {"copy_compatible", ""},
    {"loudness", "-23"},
    {"audio_tracks", "all"},
    {"subtitles", "none"},
    {"true_peak", "-2"},
    {"burn_subtitles", "2"},
    {"burn_subtitles_file", "film.srt"},
    {"burn_forced_only", "1"},
    {"t", "2"},
    {"fs", "1000"},
    {"ss", "1"},
    {"itsoffset", "1"},
    {"itsscale", "0:2"},
    {"title", "T"},
    {"timestamp", "2008-02-29 12:00:00Z"},
    {"author", "A"},
    {"copyright", "C"},
    {"comment", "K"},
    {"genre", "G"},
    {"album", "L"},
    {"dframes", "3"},
    {"dump", ""},
    {"hex", ""},
    {"re", ""},
    {"loop_input", ""},
    {"loop_output", "2"},
    {"v", "-1"},
    {"target", "pal-vcd"},
    {"vsync", "1"},
    {"async", "1"},
    {"adrift_threshold", "0.5"},
    {"vglobal", "1"},
    {"copyts", ""},
    {"shortest", ""},
    {"dts_delta_threshold", "2"},
    {"programid", "3"},
    {"b", "300000"},
    {"vb", "300000"},
    {"vframes", "3"},
    {"r", "25"},
    {"s", "320x240"},
    {"aspect", "4:3"},
    {"pix_fmt", "yuv420p"},
    {"padtop", "2"},
    {"padbottom", "2"},
    {"padleft", "2"},
    {"padright", "2"},
    {"padcolor", "255"},
    {"intra", ""},
    {"vn", ""},
    {"vdt", "1"},
    {"qscale", "3"},
    {"rc_override", "0,10,300"},
    {"vcodec", "mpeg4"},
    {"me_threshold", "1"},
    {"sameq", ""},
    {"pass", "1"},
    {"passlogfile", "p"},
    {"deinterlace", ""},
    {"psnr", ""},
    {"vstats", ""},
    {"vstats_file", "v.log"},
    {"intra_matrix", std::string(63, ',')},
    {"inter_matrix", std::string(63, ',')},
    {"top", "1"},
    {"dc", "9"},
    {"vtag", "XVID"},
    {"qphist", ""},
    {"ab", "64000"},
    {"aframes", "3"},
    {"aq", "2"},
    {"ar", "22050"},
    {"ac", "1"},
    {"an", ""},
    {"acodec", "mp2"},
    {"atag", "abcd"},
    {"vol", "100"},
    {"alang", "eng"},
    {"sn", ""},
    {"scodec", "copy"},
    {"slang", "fre"},
    {"vc", "1"},
    {"tvstd", "pal"},
    {"isync", ""},
    {"muxdelay", "0.2"},
    {"muxpreload", "0.3"},
    {"pipeline", "1"},
};

// Rows that change no setting here: the do-nothing and refused options, the stream additions
// (refused without an output file) and the hook modules (their own tests load one).
const std::set<std::string> kNoSettingHere = {"L",      "h",      "version", "formats",  "i",        "y",
                                              "benchmark", "apre", "vpre",    "spre",     "threads",  "absf",
                                              "vbsf",   "sbsf",   "newvideo", "newaudio", "newsubtitle", "vhook",
                                              // the crops refuse every value before a frame size
                                              "croptop", "cropbottom", "cropleft", "cropright",
                                              // a further input: refused before the source is open
                                              "subtitle_file"};

// Option contexts and their names belong to the contexts, which ResetSettings leaves alone.
Snapshot SettingsOnly(Snapshot snapshot) {
  // The parameter is a copy, so the caller's snapshot keeps its GenericOptionNames entry and only
  // the copy to be compared loses it.
  snapshot.erase("GenericOptionNames");
  return snapshot;
}

// Walks the option table itself, not kSampleValues, so a row added later is picked up here and
// fails until it has a sample. Each row gets its own engine, because a setting left behind by one
// option could otherwise be blamed on the next.
TEST(OptionRows, WhatEveryOptionWritesIsClearedByResetSettings) {
  const Snapshot fresh = SettingsOnly(TakeSnapshot(TCustomFFmpeg()));
  for (const TOptionRow& row : TCustomFFmpeg::OptionTable()) {
    // Rows without ByName are the steps, which SetOption passes over in silence. They and the rows
    // in kNoSettingHere would fail the check below that something changed.
    if (!row.ByName || kNoSettingHere.count(row.Name)) continue;
    SCOPED_TRACE(row.Name);
    const auto sample = kSampleValues.find(row.Name);
    // A missing sample ends the whole test here, before sample->second would dereference the end
    // iterator; the rows after it are then not run.
    ASSERT_NE(sample, kSampleValues.end()) << "a new option row needs a sample value here";
    LoggedEngine le;
    le.engine.SetOption(row.Name, sample->second);
    // (the bit rates reach only the option contexts and their list of names)
    EXPECT_NE(TakeSnapshot(le.engine), TakeSnapshot(TCustomFFmpeg())) << "the option changed nothing";
    le.engine.ResetSettings();
    // Changes gives the differing entries by name, so an empty map means the settings are back and
    // a failure shows which one was left. GenericOptionNames is out on both sides, since the names
    // added by b or ab outlive the reset.
    EXPECT_EQ(Changes(fresh, SettingsOnly(TakeSnapshot(le.engine))), (std::map<std::string, std::string>{}));
  }
}

// Covers the crops that the table walk has to skip. Each crop also reduces the stored frame size,
// here from 320x240 to 316x236, so the reset has to clear both the crop fields and the size they
// changed.
TEST(OptionRows, CropsAreClearedByResetSettingsToo) {
  const Snapshot fresh = SettingsOnly(TakeSnapshot(TCustomFFmpeg()));
  LoggedEngine le;
  // The size must come first: on a fresh engine a crop of 2 is refused as outside the picture.
  le.engine.SetOption("s", "320x240");
  for (const char* crop : {"croptop", "cropbottom", "cropleft", "cropright"}) le.engine.SetOption(crop, "2");
  le.engine.ResetSettings();
  EXPECT_EQ(Changes(fresh, SettingsOnly(TakeSnapshot(le.engine))), (std::map<std::string, std::string>{}));
}

// Asks the table through a static call, so no engine is built. Names are matched by case: "an"
// takes no value, while "AN" is an unknown name and gives false.
TEST(OptionRows, OptionsThatTakeNoValue) {
  for (const char* name : {"an", "vn", "sn", "copyts", "newvideo", "vstats", "y", "carry_metadata", "i"})
    EXPECT_TRUE(TCustomFFmpeg::OptionTakesNoValue(name)) << name;
  // Refused options still take their value on a command line; steps and unknown names are no options.
  for (const char* name : {"threads", "absf", "vcodec", "t", "output format", "Year", "g", "AN"})
    EXPECT_FALSE(TCustomFFmpeg::OptionTakesNoValue(name)) << name;
}

// Some rows are steps, reachable through the SetRow calls but not through SetOption. SetOption
// treats their names like unknown ones: no exception and no change.
TEST(OptionRows, StepsAreNotReachedByOptionName) {
  LoggedEngine le;
  const Snapshot before = TakeSnapshot(le.engine);
  le.engine.SetOption("output format", "avi");
  le.engine.SetOption("Year", "2008");
  EXPECT_EQ(Changes(before, TakeSnapshot(le.engine)), (std::map<std::string, std::string>{}));
  // Unlike option f, which sets the input format too when a demuxer has the name, this step sets
  // the output format alone.
  le.engine.SetRowText("output format", "avi");
  le.engine.SetRowInteger("Year", 2008);
  // Still compared with the snapshot from the start, so the result holds the sum of both SetRow
  // calls and would also show a late effect of the two SetOption calls.
  EXPECT_EQ(Changes(before, TakeSnapshot(le.engine)),
            (std::map<std::string, std::string>{{"OutputFormat", "avi"}, {"Year", "2008"}}));
  // A wrong row name, or a row of another value type such as vol with a decimal, raises
  // std::logic_error and not the FFMpegException used for refused option values.
  EXPECT_THROW(le.engine.SetRowText("no such row", "1"), std::logic_error);
  EXPECT_THROW(le.engine.SetRowDecimal("vol", 1.0), std::logic_error);
}

// ---- target presets: the settings each target and norm gives a fresh engine, and nothing else

struct PresetCase {
  const char* type;
  const char* norm;
  // Compared as a whole map, so a setting the preset writes without being listed here fails the
  // case just as a missing one does.
  std::map<std::string, std::string> changes;  // from a fresh engine with mono audio
  // The libraries' options; kDefault: the libraries' default is left in place.
  int gop, bitRate, maxRate, minRate, bufferSize, audioBitRate, packetSize;
};
// Zero could not serve as the marker, because svcd and dvd expect a real minimum rate of 0.
constexpr int kDefault = -1;

// Must give the same text as the snapshot does for the aspect setting, for example 1.77778 for
// 16.0 / 9.0.
std::string FloatText(double value) { return Text(static_cast<float>(value)); }
// The snapshot shows a pixel format as its number, not its name, so the enum value goes through
// int first.
std::string PixFmt(AVPixelFormat format) { return Text(static_cast<int>(format)); }

// Entries of more replace those of base with the same key. The base is taken by value, so the
// shared tables below stay as they are when a case adds its picture size.
std::map<std::string, std::string> With(std::map<std::string, std::string> base,
                                        const std::map<std::string, std::string>& more) {
  for (const auto& [key, value] : more) base[key] = value;
  return base;
}

// The 7 matches the seven library options a vcd case checks, from gop to packetSize. Settings that
// end at their fresh value are not listed, which is why ar, 44100 by default, is missing.
const std::map<std::string, std::string> kVcd = {{"VideoCodecName", "mpeg1video"}, {"AudioCodecName", "mp2"},
                                                 {"OutputFormat", "vcd"},
                                                 {"ac", "2"},                     {"muxpreload", "0.44"},
                                                 {"aspect", FloatText(4.0 / 3.0)}, {"GenericOptionNames", "7"}};
const std::map<std::string, std::string> kSvcd = {{"VideoCodecName", "mpeg2video"}, {"AudioCodecName", "mp2"},
                                                  {"OutputFormat", "svcd"},
                                                  {"ac", "2"},                      {"aspect", FloatText(4.0 / 3.0)},
                                                  {"GenericOptionNames", "7"}};
const std::map<std::string, std::string> kDvd = {{"VideoCodecName", "mpeg2video"}, {"AudioCodecName", "ac3"},
                                                 {"OutputFormat", "dvd"},          {"ar", "48000"},
                                                 {"ac", "2"},                      {"aspect", FloatText(16.0 / 9.0)},
                                                 {"GenericOptionNames", "7"}};
// No GenericOptionNames entry, because the dv presets leave the library options alone; their cases
// carry kDefault in all seven fields. The pixel format is added per case, as it depends on type
// and norm.
const std::map<std::string, std::string> kDv = {{"OutputFormat", "dv"}, {"ar", "48000"}, {"ac", "2"}};

std::map<std::string, std::string> Picture(const char* width, const char* height, const char* rate) {
  return {{"FrameWidth", width}, {"FrameHeight", height}, {"r", rate}};
}

class TargetPresetValues : public ::testing::TestWithParam<PresetCase> {};

// Checks a preset in two halves: the engine's settings through the snapshot difference, then the
// library options in the contexts, whose values the snapshot shows only as a change in
// GenericOptionNames.
TEST_P(TargetPresetValues, EveryValueOfThePresetAndNothingElse) {
  const PresetCase& c = GetParam();
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  // Two channels is the fresh default, so without this a preset that sets ac to 2 would show no
  // change and the "ac" entries could not be checked.
  e.SetOption("ac", "1");
  const Snapshot before = TakeSnapshot(e);
  // The last argument stays "pal" in all cases, so the ntsc and film results also show that the
  // norm given for the target decides.
  e.ApplyTarget(c.type, c.norm, "pal");
  EXPECT_EQ(Changes(before, TakeSnapshot(e)), c.changes);
  // A second engine without any preset supplies the library defaults, so the table needs no copy
  // of numbers that belong to the libraries.
  const LoggedEngine defaults(false);
  const auto expected = [](int value, int64_t libraryDefault) { return value == kDefault ? libraryDefault : value; };
  const AVCodecContext* video = e.Contexts.CodecOptionContexts[AVMEDIA_TYPE_VIDEO].get();
  const AVCodecContext* audio = e.Contexts.CodecOptionContexts[AVMEDIA_TYPE_AUDIO].get();
  const AVCodecContext* defaultVideo = defaults.engine.Contexts.CodecOptionContexts[AVMEDIA_TYPE_VIDEO].get();
  const AVCodecContext* defaultAudio = defaults.engine.Contexts.CodecOptionContexts[AVMEDIA_TYPE_AUDIO].get();
  EXPECT_EQ(video->gop_size, expected(c.gop, defaultVideo->gop_size));
  EXPECT_EQ(video->bit_rate, expected(c.bitRate, defaultVideo->bit_rate));
  EXPECT_EQ(video->rc_max_rate, expected(c.maxRate, defaultVideo->rc_max_rate));
  EXPECT_EQ(video->rc_min_rate, expected(c.minRate, defaultVideo->rc_min_rate));
  EXPECT_EQ(video->rc_buffer_size, expected(c.bufferSize, defaultVideo->rc_buffer_size));
  EXPECT_EQ(audio->bit_rate, expected(c.audioBitRate, defaultAudio->bit_rate));
  EXPECT_EQ(e.Contexts.FormatOptionContext->packet_size,
            expected(c.packetSize, defaults.engine.Contexts.FormatOptionContext->packet_size));
}

// Builds 15 cases, five targets for each of three norms. Film differs from ntsc only in its rate,
// 24000/1001 against 30000/1001; both use a gop of 18 and 240 or 480 lines.
std::vector<PresetCase> PresetCases() {
  const char* const kPalRate = "25/1";
  const char* const kNtscRate = "30000/1001";
  const char* const kFilmRate = "24000/1001";
  std::vector<PresetCase> cases;
  for (const char* norm : {"pal", "ntsc", "film"}) {
    const bool pal = std::string(norm) == "pal";
    const char* rate = pal ? kPalRate : std::string(norm) == "ntsc" ? kNtscRate : kFilmRate;
    const int gop = pal ? 15 : 18;
    // The numbers follow the field order of PresetCase. Bit rate, maximum and minimum are equal
    // here, so the rate is constant, unlike svcd and dvd with a minimum of 0.
    cases.push_back({"vcd", norm, With(kVcd, Picture("352", pal ? "288" : "240", rate)), gop, 1150000, 1150000,
                     1150000, 327680, 224000, 2324});
    cases.push_back({"svcd", norm, With(kSvcd, Picture("480", pal ? "576" : "480", rate)), gop, 2040000, 2516000,
                     0, 1835008, 224000, 2324});
    cases.push_back({"dvd", norm, With(kDvd, Picture("720", pal ? "576" : "480", rate)), gop, 6000000, 9000000, 0,
                     1835008, 448000, 2048});
    // Shared by dv and dv50, which differ only in pixel format: dv is 4:2:0 for pal and 4:1:1
    // otherwise, dv50 is 4:2:2 for all norms.
    const std::map<std::string, std::string> dv = With(kDv, Picture("720", pal ? "576" : "480", rate));
    cases.push_back({"dv", norm,
                     With(dv, {{"pix_fmt", PixFmt(pal ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV411P)}}), kDefault,
                     kDefault, kDefault, kDefault, kDefault, kDefault, kDefault});
    cases.push_back({"dv50", norm, With(dv, {{"pix_fmt", PixFmt(AV_PIX_FMT_YUV422P)}}), kDefault,
                     kDefault, kDefault, kDefault, kDefault, kDefault, kDefault});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Engine, TargetPresetValues, ::testing::ValuesIn(PresetCases()),
                         [](const ::testing::TestParamInfo<PresetCase>& info) {
                           // Gives names such as vcd_pal. GoogleTest needs them unique and made of
                           // letters, digits and underscores, so a new type or norm must keep to
                           // that.
                           return std::string(info.param.type) + "_" + info.param.norm;
                         });

// Starts from six channels, where the preset cases start from one. From one channel all targets
// end at two; only a higher start shows that svcd and dvd keep what was asked for while vcd and dv
// force two.
TEST(TargetPresetChannels, OnlyVcdAndDvSetTwoChannelsOverMore) {
  for (const auto& [type, channels] : std::map<std::string, int>{{"vcd", 2}, {"svcd", 6}, {"dvd", 6}, {"dv", 2}}) {
    LoggedEngine le;
    le.engine.SetOption("ac", "6");
    le.engine.ApplyTarget(type, "pal", "pal");
    EXPECT_EQ(le.engine.ac, channels) << type;
  }
}

}  // namespace
}  // namespace tessivane::testing
