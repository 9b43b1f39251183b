// The job builders: what each format's defaults turn into, the forced fields of the device
// builders, the number and size rules, the codec name tables and the conversion failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "profiles/Profiles.h"

namespace tessivane::profiles {
namespace {

// The state the window has after the user picked `name` in a format list holding it.
ProfileState StateFor(std::string_view name) {
  ProfileState state = InitialProfileState();
  state.ComboOutputFormat.Assign({name});
  state.ComboOutputFormat.SetItemIndex(0);
  // The change handler fills the other combos for the picked format, so a test must make its own
  // selections after this call. EXPECT is used because ASSERT cannot return from a function that
  // has a result.
  EXPECT_TRUE(ComboOutputFormatChange(state));
  return state;
}

// The record is reset before building because a builder writes only the fields its format uses;
// the others keep their initial values, such as -1 for channels.
TOutputOptions Build(const ProfileState& state) {
  TOutputOptions options;
  InitOutputOptions(options);
  BuildJobOutputOptions(state, options);
  return options;
}

// An empty text or a channel count of -1 means that the record carries no choice for that field.
// Bit rates are in bits per second and sample rates in Hz.
struct Reference {
  const char* format;
  const char* video_codec;
  const char* audio_codec;
  const char* frame_size;
  int video_bitrate, audio_bitrate, sample_rate, channels;
  bool disable_video;
};

// iPhone and iPod Touch have the same figures except for the channels: 2 is written for the first,
// while the second keeps -1. The two formats therefore cannot share one builder rule for channels.
TEST(JobBuilders, DefaultsOfEachFormatGiveTheReferenceRecord) {
  const Reference table[] = {
      {"iPhone (*.mp4)", "mpeg4", "libfaac", "480x320", 1200000, 80000, 44100, 2, false},
      {"iPod Touch (*.mp4)", "mpeg4", "libfaac", "480x320", 1200000, 80000, 44100, -1, false},
      {"iPod (*.mp4)", "mpeg4", "libfaac", "320x240", 512000, 64000, 44100, -1, false},
      {"Apple TV H264 (1280 x 720) (*.mp4)", "libx264", "libfaac", "1280x720", 2500000, 64000, 48000, -1, false},
      {"3GP - Mobile Video Format (*.3gp)", "mpeg4", "libamr_nb", "176x144", 128000, 7400, 8000, 1, false},
      {"AVI - XviD Video (*.avi)", "libxvid", "libmp3lame", "", 1200000, 128000, 48000, 2, false},
      {"WMV - Windows Media Video (*.wmv)", "wmv2", "wmav2", "320x240", 1200000, 128000, 48000, 2, false},
      {"MP3 - Mpeg Layer3 Audio (*.mp3)", "", "libmp3lame", "", 0, 192000, 48000, 2, true},
      {"WAV - Waveform Audio (*.wav)", "", "pcm_s16le", "", 0, 128000, 44100, 2, true},
  };
  for (const auto& r : table) {
    SCOPED_TRACE(r.format);
    const TOutputOptions o = Build(StateFor(r.format));
    EXPECT_EQ(o.VideoCodec, r.video_codec);
    EXPECT_EQ(o.AudioCodec, r.audio_codec);
    EXPECT_EQ(o.FrameSize, r.frame_size);
    EXPECT_EQ(o.VideoBitrate, r.video_bitrate);
    EXPECT_EQ(o.AudioBitrate, r.audio_bitrate);
    EXPECT_EQ(o.AudioSampleRate, r.sample_rate);
    EXPECT_EQ(o.AudioChannels, r.channels);
    EXPECT_EQ(o.DisableVideo, r.disable_video);
    // Nothing else is written: no container, no frame rate, no crop or pad, no aspect.
    for (const auto& field : ChangedOutputFields(o)) {
      // A change in any field outside this list fails the test, so a builder that starts writing
      // another field needs its name added here.
      const std::vector<std::string_view> allowed = {"VideoCodec",    "AudioCodec",   "FrameSize",
                                                     "VideoBitrate",  "AudioBitrate", "AudioSampleRate",
                                                     "AudioChannels", "DisableVideo"};
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), field.name), allowed.end()) << field.name;
    }
  }
}

TEST(JobBuilders, EveryProfileBuildsFromItsOwnDefaults) {
  // Output types written without video, whatever the video combos hold (ASF included; OGG is not
  // among them).
  const std::vector<std::string_view> audio_only = {"AAC", "AC3", "AU",  "MP2", "MP3", "WAV",
                                                    "WMA", "RA",  "M4A", "ASF", "AMR"};
  int built = 0;
  for (const auto& entry : FormatCatalogue) {
    // Reserved entries have no module and so no builder to run.
    if (IsReservedEntry(entry)) continue;
    SCOPED_TRACE(entry.DisplayName);
    const ProfileState state = ProfileStateFor(entry);
    TOutputOptions o;
    ASSERT_NO_THROW(o = BuildOutputOptionsFor(entry, state));
    ++built;
    EXPECT_GT(o.AudioBitrate, 0);
    EXPECT_GT(o.AudioSampleRate, 0);
    EXPECT_FALSE(o.AudioCodec.empty());
    // DisableVideo must follow the output type alone, in both directions: set for the types listed
    // above and clear for all others.
    const bool audio_only_type = std::find(audio_only.begin(), audio_only.end(), entry.OutputType) != audio_only.end();
    EXPECT_EQ(o.DisableVideo, audio_only_type);
    // The video bit rate depends on whether its combo has entries, not on DisableVideo. An
    // audio-only type with a filled combo would still carry a rate.
    if (state.Combos.ComboVideoBitrate.Count() > 0) {
      EXPECT_GT(o.VideoBitrate, 0);
    } else {
      EXPECT_EQ(o.VideoBitrate, 0);
    }
  }
  // The catalogue's 71 entries less the 9 reserved ones. The count keeps the loop from passing
  // while it skips entries it should build.
  EXPECT_EQ(built, 62);
}

TEST(JobBuilders, AudioOnlyFormatsWriteNoVideo) {
  for (const char* format :
       {"AAC - Advance Audio Coding (*.aac)", "M4A - Mpeg4 Audio File (*.m4a)", "MP3 - Mpeg Layer3 Audio (*.mp3)",
        "WAV - Waveform Audio (*.wav)", "BlackBerry AMR Audio"}) {
    // Unlike the test over all profiles, this goes through the format list's text, the way a
    // picked format reaches the builder.
    const TOutputOptions o = Build(StateFor(format));
    EXPECT_EQ(o.VideoCodec, "") << format;
    EXPECT_EQ(o.VideoBitrate, 0) << format;
    EXPECT_TRUE(o.DisableVideo) << format;
  }
}

// The audio codec and the channels are forced, while both rates and the video codec still follow
// the combos.
TEST(JobBuilders, MobileBuilderForcesMonoAmr) {
  for (const char* format : {"3GP - Mobile Video Format (*.3gp)", "3G2 - Mobile Video Format (*.3g2)"}) {
    ProfileState state = StateFor(format);
    // By the name table mpeg4aac would become libfaac, so libamr_nb in the record can only come
    // from the forcing.
    state.Combos.ComboAudioCodec.SelectText("mpeg4aac");
    state.Combos.ComboAudioChannels.SelectText("Stereo");
    state.Combos.ComboAudioBitrate.SelectText("12200 bps");
    state.Combos.ComboSamplingRate.SelectText("16000 bps");
    state.Combos.ComboVideoCodec.SelectText("H264");
    const TOutputOptions o = Build(state);
    EXPECT_EQ(o.AudioCodec, "libamr_nb") << format;
    EXPECT_EQ(o.AudioChannels, 1) << format;
    // Bit rates given in bps are taken as they stand, so "12200 bps" gives 12200; no thousands are
    // added as for Kbps texts.
    EXPECT_EQ(o.AudioBitrate, 12200) << format;
    EXPECT_EQ(o.AudioSampleRate, 16000) << format;
    EXPECT_EQ(o.VideoCodec, "libx264") << format;
  }
}

TEST(JobBuilders, AppleBuilderForcesAacAndLeavesChannelsAspectAlone) {
  // This range also contains the reserved slot 2's later neighbours only, and the check below
  // keeps the loop valid should one of them become reserved.
  for (int index = 3; index <= 15; ++index) {
    const TheAVCodec& entry = FormatCatalogue[index];
    if (IsReservedEntry(entry)) continue;
    SCOPED_TRACE(entry.DisplayName);
    // Both selections have to leave -1 behind; a single one could hide a builder that writes just
    // the other.
    for (const char* channels : {"Stereo", "Mono"}) {
      ProfileState state = ProfileStateFor(entry);
      state.Combos.ComboAudioChannels.SelectText(channels);
      state.Combos.ComboAspectRatio.SelectText("16:9 (Wide Screen)");
      const TOutputOptions o = BuildOutputOptionsFor(entry, state);
      EXPECT_EQ(o.AudioCodec, "libfaac");
      // -1 and the empty aspect are the values of a field that was not written, so the selections
      // made above have no effect on the record.
      EXPECT_EQ(o.AudioChannels, -1);
      EXPECT_EQ(o.AspectRatio, "");
      EXPECT_FALSE(o.DisableVideo);
    }
  }
}

// "Original Video Size" becomes an empty FrameSize, meaning no size is set, while a listed size
// loses its blanks and label: "352 x 288 (CIF)" gives 352x288.
TEST(JobBuilders, SharedBuilderReadsSizeAspectAndChannels) {
  struct Case {
    const char* format;
    const char* size;
    const char* expected_size;
  } cases[] = {
      {"AVI - Audio Video Interleave (*.avi)", "Original Video Size", ""},
      {"MOV - QuickTime Video (*.mov)", "Original Video Size", ""},
      {"MP4 - MPEG4 Video (*.mp4)", "Original Video Size", ""},
      {"MP4 - MPEG4 Video (*.mp4)", "352 x 288 (CIF)", "352x288"},
      {"AVI - DivX Video (*.avi)", "720 x 576", "720x576"},
  };
  for (const auto& c : cases) {
    ProfileState state = StateFor(c.format);
    // Stops the test if the size is not in this format's combo, since the comparison below would
    // then not be about the chosen size.
    ASSERT_TRUE(state.Combos.ComboVideoSize.SelectText(c.size));
    state.Combos.ComboAudioChannels.SelectText("Mono");
    state.Combos.ComboAspectRatio.SelectText("4:3 (Standard");
    const TOutputOptions o = Build(state);
    EXPECT_EQ(o.FrameSize, c.expected_size) << c.format << " " << c.size;
    EXPECT_EQ(o.AudioChannels, 1) << c.format;
    // The aspect text reaches the record word for word; the builder does not reduce it to the
    // ratio.
    EXPECT_EQ(o.AspectRatio, "4:3 (Standard") << c.format;
  }
}

// AMR narrowband carries a single channel, so the Stereo selection has to be overridden here as
// well, not only in the mobile builder.
TEST(JobBuilders, SharedBuilderMakesEvery3gpOutputMono) {
  ProfileState state = ProfileStateFor(*FindCatalogueEntry("BlackBerry 3GP Video (*.3gp)"));
  state.Combos.ComboAudioChannels.SelectText("Stereo");
  const TOutputOptions o = BuildOutputOptionsFor(*FindCatalogueEntry("BlackBerry 3GP Video (*.3gp)"), state);
  EXPECT_EQ(o.AudioChannels, 1);
  EXPECT_EQ(o.AudioCodec, "libamr_nb");
  EXPECT_EQ(o.AudioBitrate, 4750);
}

// Three paths into the record: a codec picked by hand, a format's untouched defaults, and several
// selections changed together. "2500 Kbps" becomes 2500000 by appending "000" to its number part.
TEST(JobBuilders, ChosenCodecsAndRatesReachTheRecord) {
  ProfileState ipod = StateFor("iPod (*.mp4)");
  ipod.Combos.ComboVideoCodec.SelectText("H264");
  EXPECT_EQ(Build(ipod).VideoCodec, "libx264");

  const TOutputOptions avi = Build(StateFor("AVI - Audio Video Interleave (*.avi)"));
  EXPECT_EQ(avi.AudioCodec, "pcm_s16le");
  EXPECT_EQ(avi.AudioBitrate, 128000);

  ProfileState mp4 = StateFor("MP4 - MPEG4 Video (*.mp4)");
  mp4.Combos.ComboVideoCodec.SelectText("XVid");
  mp4.Combos.ComboVideoBitrate.SelectText("2500 Kbps");
  mp4.Combos.ComboSamplingRate.SelectText("8000 Hz");
  const TOutputOptions o = Build(mp4);
  EXPECT_EQ(o.VideoCodec, "libxvid");
  EXPECT_EQ(o.VideoBitrate, 2500000);
  EXPECT_EQ(o.AudioSampleRate, 8000);
}

TEST(JobBuilders, FrameRateAndLetterBoxDoNotReachTheRecord) {
  const ProfileState base = StateFor("MP4 - MPEG4 Video (*.mp4)");
  // Copying the state means that the two builds differ in nothing but the two combos set below.
  ProfileState changed = base;
  changed.Combos.ComboVideoFramerate.SelectText("29.97 fps");
  changed.Combos.ComboLetterBox.SelectText("LetterBox");
  const auto a = OutputFields(Build(base));
  const auto b = OutputFields(Build(changed));
  // Must hold before the loop, which uses one index for both lists.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].value, b[i].value) << a[i].name;
}

TEST(JobBuilders, ReservedOrUnknownFormatWritesNothing) {
  for (const char* text : {"345 (*.mp4)", "iPod Touchx", "aaaaaaa", "Zune - Future Version", "no such format"}) {
    // The combos keep the iPhone's valid defaults because the change handler is not run for the
    // new text. An empty result therefore comes from the format name and not from missing
    // selections.
    ProfileState state = StateFor("iPhone (*.mp4)");
    state.ComboOutputFormat.Assign({text});
    state.ComboOutputFormat.SetItemIndex(0);
    EXPECT_TRUE(ChangedOutputFields(Build(state)).empty()) << text;
  }
}

// Builders write straight into the caller's record, so a failed conversion leaves it half filled.
// The fields set before the throw show the order: video codec, video bit rate, audio bit rate,
// then sample rate. A caller that catches the error must not use the record as a finished one.
TEST(JobBuilders, EmptyNumberPartFailsAfterTheFieldsBeforeIt) {
  ProfileState state = StateFor("MP4 - MPEG4 Video (*.mp4)");
  // Index -1 selects nothing, so the combo's text is empty and has no number part.
  state.Combos.ComboSamplingRate.SetItemIndex(-1);
  TOutputOptions o;
  InitOutputOptions(o);
  EXPECT_THROW(BuildJobOutputOptions(state, o), ConversionError);
  EXPECT_EQ(o.VideoCodec, "mpeg4");
  EXPECT_EQ(o.VideoBitrate, 1200000);
  EXPECT_EQ(o.AudioBitrate, 128000);
  EXPECT_EQ(o.AudioSampleRate, -1);

  ProfileState apple = StateFor("Apple TV (*.mp4)");
  apple.Combos.ComboAudioBitrate.Clear();
  // Clears what the failed build left behind, so that the next checks see only their own build.
  InitOutputOptions(o);
  // An empty audio bit rate still gets "000" appended in the Apple builder: it is 0, not an error.
  EXPECT_NO_THROW(BuildJobOutputOptions(apple, o));
  EXPECT_EQ(o.AudioBitrate, 0);

  // The mobile builder appends no thousands, so the empty text goes to the conversion as it is and
  // fails, where the Apple builder got 0.
  ProfileState mobile = StateFor("3GP - Mobile Video Format (*.3gp)");
  mobile.Combos.ComboAudioBitrate.Clear();
  InitOutputOptions(o);
  // Caught by hand rather than with EXPECT_THROW because the message is checked too; the quotes in
  // it enclose the offending text, here nothing.
  try {
    BuildJobOutputOptions(mobile, o);
    FAIL() << "no conversion error";
  } catch (const ConversionError& e) {
    EXPECT_STREQ(e.what(), "'' is not a valid integer value");
  }
  EXPECT_EQ(o.VideoBitrate, 128000);
  EXPECT_EQ(o.AudioBitrate, -1);
}

TEST(BuilderRules, NumberPartAndIntegerConversion) {
  // The number part is what stands before the first blank. Without a blank, as in "12200", or with
  // one in front, it is empty, and converting it then fails. Combo texts therefore need a unit
  // after a blank.
  const std::pair<const char*, const char*> parts[] = {{"1200 Kbps", "1200"}, {"384  Kbps", "384"},
                                                       {"8000  bps", "8000"}, {"44100 Hz", "44100"},
                                                       {"12200", ""},         {"", ""},
                                                       {" 5 Hz", ""}};
  for (const auto& [text, part] : parts) EXPECT_EQ(NumberPart(text), part) << text;
  EXPECT_EQ(TextToInteger("000"), 0);
  EXPECT_EQ(TextToInteger("1200000"), 1200000);
  EXPECT_EQ(TextToInteger("-5"), -5);
  // The whole text must be a number: a lone or doubled sign, a trailing blank and a value beyond
  // 32 bits are all refused rather than cut short.
  for (const char* bad : {"", "12a", "a12", "+", "+-1", "99999999999", "1 "})
    EXPECT_THROW(TextToInteger(bad), ConversionError) << bad;
}

TEST(BuilderRules, FrameSizeText) {
  // The label in brackets and the blanks go, so "320 x 240 (VGA)" gives 320x240. A text that is no
  // size, such as "Auto", comes back unchanged instead of failing.
  const std::pair<const char*, const char*> cases[] = {
      {"320 x 240 (VGA)", "320x240"}, {"720 x 406", "720x406"}, {"320 x 240 ", "320x240"},
      {"1920 x 1072", "1920x1072"},   {"Auto", "Auto"},         {"", ""},
      {"128 x 96 (SQCIF)", "128x96"}};
  for (const auto& [text, size] : cases) EXPECT_EQ(GetFrameSizeOOP(text), size) << text;
}

TEST(BuilderRules, CodecNameTables) {
  const std::pair<const char*, const char*> video[] = {
      {"MPEG4", "mpeg4"}, {"H264", "libx264"},      {"XVid", "libxvid"},    {"XVID", "libxvid"},
      {"WMV2", "wmv2"},   {"RAWVIDEO", "rawvideo"}, {"MSMPEG4", "msmpeg4"}, {"", ""}};
  // For names that are in the table the flag makes no difference.
  for (const auto& [display, engine] : video) {
    EXPECT_EQ(VideoCodecEngineName(display, true), engine) << display;
    EXPECT_EQ(VideoCodecEngineName(display, false), engine) << display;
  }
  // With true a longer name is taken for the known one it starts with, so "WMV2X" gives wmv2. With
  // false it has to match whole, and an unknown name is passed on in lower case.
  EXPECT_EQ(VideoCodecEngineName("WMV2X", true), "wmv2");
  EXPECT_EQ(VideoCodecEngineName("mpeg4_qt", true), "mpeg4");
  EXPECT_EQ(VideoCodecEngineName("WMV2X", false), "wmv2x");
  EXPECT_EQ(VideoCodecEngineName("mpeg4_qt", false), "mpeg4_qt");

  // The table is applied once, and its results are not looked up again: "m4a" gives mpeg4aac,
  // which as an input would give libfaac. Translating a name twice can therefore change it. Longer
  // names such as "mpeg4aac_qt" match by their start, and "vorbis" passes through unchanged.
  const std::pair<const char*, const char*> audio[] = {{"aac", "libfaac"},
                                                       {"ac3", "ac3"},
                                                       {"flac", "flac"},
                                                       {"asf", "mp3"},
                                                       {"mp3", "libmp3lame"},
                                                       {"m4a", "mpeg4aac"},
                                                       {"mpeg4aac", "libfaac"},
                                                       {"ra", "ac3"},
                                                       {"wma7x", "wmav2"},
                                                       {"wav", "pcm_s16le"},
                                                       {"mpeg4aac_qt", "libfaac"},
                                                       {"AMR_NB", "libamr_nb"},
                                                       {"mp2", "mp2"},
                                                       {"pcm_s16be", "pcm_s16be"},
                                                       {"vorbis", "vorbis"},
                                                       {"wmav2", "wmav2"}};
  for (const auto& [display, engine] : audio) EXPECT_EQ(AudioCodecEngineName(display), engine) << display;
}

}  // namespace
}  // namespace tessivane::profiles
