// The output record every profile builds: for each catalogue entry with a profile, the complete
// record its own defaults give, and which of the three builders the entry reaches.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "profiles/Profiles.h"

namespace tessivane::profiles {
namespace {

// The fields a builder writes; everything else stays as InitOutputOptions made it.
struct Built {
  // Position in FormatCatalogue, which the coverage check below also expects to equal the entry's
  // ProfileIndex.
  int entry;
  // The codec fields hold the names the builder writes, not the item texts of the combos: mpeg4aac
  // in a combo is libfaac here.
  const char* video_codec;
  const char* audio_codec;
  const char* frame_size;
  // Plain bits per second and hertz, so an item such as 1200 Kbps appears as 1200000.
  int video_bitrate, audio_bitrate, sample_rate, channels;
  bool disable_video;
};

// Written out from the profiles' defaults and the builders' rules, independently of the code.
// Channels: the shared builder reads the channels combo, which is "Stereo" in a fresh state where a
// profile keeps it; the device builders leave -1 (Apple) or force 1 (mobile); 3GP is always mono.
constexpr Built kBuilt[] = {
    {0, "mpeg4", "libamr_nb", "176x144", 128000, 7400, 8000, 1, false},
    {1, "mpeg4", "libamr_nb", "176x144", 128000, 7400, 8000, 1, false},
    {3, "mpeg4", "libfaac", "320x240", 512000, 64000, 44100, -1, false},
    {4, "mpeg4", "libfaac", "640x480", 1500000, 64000, 44100, -1, false},
    {5, "mpeg4", "libfaac", "720x406", 1500000, 128000, 44100, -1, false},
    {6, "mpeg4", "libfaac", "640x480", 1500000, 64000, 44100, -1, false},
    {7, "libx264", "libfaac", "320x240", 1200000, 64000, 48000, -1, false},
    {8, "libx264", "libfaac", "640x480", 2000000, 64000, 48000, -1, false},
    {9, "libx264", "libfaac", "1280x720", 2500000, 64000, 48000, -1, false},
    {10, "mpeg4", "libfaac", "640x480", 1500000, 128000, 44100, -1, false},
    {11, "mpeg4", "libfaac", "640x480", 1200000, 96000, 44100, -1, false},
    {12, "mpeg4", "libfaac", "640x480", 1500000, 128000, 44100, -1, false},
    {13, "mpeg4", "libfaac", "480x320", 1200000, 80000, 44100, -1, false},
    {14, "mpeg4", "libfaac", "640x480", 1500000, 80000, 44100, -1, false},
    {15, "mpeg4", "libfaac", "720x406", 1500000, 128000, 44100, -1, false},
    {18, "mpeg4", "libfaac", "480x320", 1200000, 80000, 44100, 2, false},
    {19, "mpeg4", "libfaac", "640x480", 1500000, 128000, 44100, 2, false},
    {20, "mpeg4", "libfaac", "720x480", 1500000, 128000, 44100, 2, false},
    {22, "mpeg4", "pcm_s16le", "", 1200000, 128000, 48000, 2, false},
    {23, "mpeg4", "libmp3lame", "", 1200000, 128000, 48000, 2, false},
    {24, "libxvid", "libmp3lame", "", 1200000, 128000, 48000, 2, false},
    {25, "rawvideo", "pcm_s16le", "", 1200000, 128000, 48000, 2, false},
    {26, "mpeg4", "libfaac", "", 1200000, 128000, 44100, 2, false},
    {27, "mpeg4", "libfaac", "", 1200000, 128000, 44100, 2, false},
    {28, "mpeg1video", "mp2", "320x240", 1600000, 192000, 44100, 2, false},
    {29, "mpeg2video", "mp2", "320x240", 2000000, 192000, 44100, 2, false},
    {30, "rv10", "ac3", "320x240", 384000, 128000, 48000, 2, false},
    {31, "wmv2", "wmav2", "320x240", 1200000, 128000, 48000, 2, false},
    {32, "flv", "libmp3lame", "", 200000, 64000, 44100, 2, false},
    {33, "flv", "libmp3lame", "", 200000, 64000, 44100, 2, false},
    {34, "mpeg1video", "mp2", "352x240", 1150000, 224000, 44100, 2, false},
    {35, "mpeg2video", "mp2", "480x480", 2040000, 224000, 44100, 2, false},
    {36, "mpeg2video", "ac3", "704x576", 6000000, 224000, 48000, 2, false},
    {37, "", "libfaac", "", 0, 128000, 48000, 2, true},
    {38, "msmpeg4", "libmp3lame", "", 1200000, 128000, 48000, 2, true},
    {39, "", "pcm_s16be", "", 0, 128000, 48000, 2, true},
    {40, "", "libfaac", "", 0, 128000, 48000, 2, true},
    {41, "", "libmp3lame", "", 0, 192000, 48000, 2, true},
    {42, "", "vorbis", "", 0, 160000, 48000, 2, false},
    {43, "", "ac3", "", 0, 128000, 48000, 2, true},
    {44, "", "pcm_s16le", "", 0, 128000, 44100, 2, true},
    {45, "", "wmav2", "", 0, 128000, 48000, 2, true},
    {46, "", "mp2", "", 0, 224000, 48000, 2, true},
    {49, "mpeg4", "libfaac", "320x240", 1500000, 128000, 44100, 2, false},
    {50, "wmv2", "wmav2", "320x240", 1200000, 128000, 48000, 2, false},
    {51, "libx264", "libfaac", "320x240", 1500000, 128000, 44100, 2, false},
    {53, "mpeg4", "libfaac", "368x208", 768000, 64000, 24000, 2, false},
    {54, "mpeg4", "libfaac", "368x208", 768000, 64000, 24000, 2, false},
    {55, "mpeg4", "libfaac", "368x208", 512000, 64000, 24000, 2, false},
    {56, "mpeg4", "libfaac", "160x112", 216000, 64000, 24000, 2, false},
    {58, "libx264", "libfaac", "720x480", 1200000, 96000, 44100, 2, false},
    {59, "libx264", "libfaac", "720x480", 1200000, 96000, 44100, 2, false},
    {60, "libx264", "libfaac", "1280x720", 2000000, 96000, 44100, 2, false},
    {61, "libx264", "libfaac", "1920x1072", 2000000, 96000, 44100, 2, false},
    {63, "mpeg4", "libmp3lame", "480x272", 1200000, 128000, 48000, 2, false},
    {64, "mpeg4", "libmp3lame", "720x480", 2000000, 128000, 48000, 2, false},
    {65, "mpeg4", "libmp3lame", "640x480", 1200000, 128000, 48000, 2, false},
    {66, "mpeg4", "libmp3lame", "640x480", 1200000, 128000, 48000, 2, false},
    {67, "mpeg4", "libfaac", "320x240", 300000, 80000, 44100, 2, false},
    {68, "h263", "libmp3lame", "176x144", 300000, 80000, 44100, 2, false},
    {69, "mpeg4", "libamr_nb", "176x144", 120000, 4750, 8000, 1, false},
    {70, "", "libamr_nb", "", 0, 5900, 8000, 2, true},
};

// Starts from InitOutputOptions, so a builder that changes a field outside this table, such as
// AspectRatio, fails the comparison instead of passing unnoticed.
TOutputOptions Expected(const Built& b) {
  TOutputOptions o;
  InitOutputOptions(o);
  o.VideoCodec = b.video_codec;
  o.AudioCodec = b.audio_codec;
  o.FrameSize = b.frame_size;
  o.VideoBitrate = b.video_bitrate;
  o.AudioBitrate = b.audio_bitrate;
  o.AudioSampleRate = b.sample_rate;
  o.AudioChannels = b.channels;
  o.DisableVideo = b.disable_video;
  return o;
}

// Compares through OutputFields, which gives each field a name and a text value, so a failure
// tells which field is wrong and not just that two records differ.
void ExpectSameRecord(const TOutputOptions& actual, const TOutputOptions& expected) {
  const auto a = OutputFields(actual);
  const auto e = OutputFields(expected);
  // The loop indexes both lists with one counter, so unequal lengths must stop here.
  ASSERT_EQ(a.size(), e.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].value, e[i].value) << a[i].name;
}

// Checks both directions: each row gives its record, and the rows cover exactly the catalogue
// entries that have a profile. For the iPhone row, entry 18, the default items 480 x 320, 1200
// Kbps, 80 Kbps and 44100 Hz become 480x320, 1200000, 80000 and 44100.
TEST(ProfileOptions, EveryProfileBuildsTheTabledRecordFromItsDefaults) {
  std::set<int> covered;
  for (const Built& b : kBuilt) {
    const TheAVCodec& entry = FormatCatalogue[b.entry];
    SCOPED_TRACE(entry.DisplayName);
    // A reserved entry has no builder, so a row for one is a mistake in the table.
    ASSERT_FALSE(IsReservedEntry(entry));
    ExpectSameRecord(BuildOutputOptionsFor(entry, ProfileStateFor(entry)), Expected(b));
    covered.insert(b.entry);
  }
  // A profile added to the catalogue without a row in kBuilt fails here.
  for (const auto& entry : FormatCatalogue)
    EXPECT_EQ(covered.count(entry.ProfileIndex) > 0, !IsReservedEntry(entry)) << entry.DisplayName;
}

// Which builder serves which entry, told apart by one set of choices that the three treat
// differently: the shared builder maps "WMV2X", leaves "Original Video Size" out, takes "bps" as it
// stands and reads channels and aspect; the Apple builder writes "libfaac" and appends "000"; the
// mobile builder writes "libamr_nb" and mono.
TEST(ProfileOptions, EachEntryReachesTheBuilderOfItsModule) {
  // Starts from the initial combos, where the channels and aspect lists already have the items
  // that SelectText picks from below.
  SettingsCombos probe = InitialSettingsCombos();
  // Fill throws when the selected text isn't among the items, so each of these lists holds the
  // item it selects.
  probe.ComboVideoCodec.Fill({"WMV2X"}, "WMV2X");
  // The mobile and Apple builders strip the blanks and write OriginalVideoSize, while the shared
  // one leaves FrameSize at its default.
  probe.ComboVideoSize.Fill({"Original Video Size"}, "Original Video Size");
  probe.ComboVideoBitrate.Fill({"100 Kbps"}, "100 Kbps");
  probe.ComboAudioCodec.Fill({"mp3"}, "mp3");
  // This value sets the Apple builder apart, which takes the number as thousands: 12200 becomes
  // 12200000. The other two give 12200.
  probe.ComboAudioBitrate.Fill({"12200 bps"}, "12200 bps");
  probe.ComboSamplingRate.Fill({"8000  Hz"}, "8000  Hz");
  // The shared builder turns Mono into 1, the mobile one writes 1 whatever is chosen, and the
  // Apple one leaves the field as it was.
  probe.ComboAudioChannels.SelectText("Mono");
  probe.ComboAspectRatio.SelectText("16:9 (Wide Screen)");

  // Membership follows the builder reached, not the device or the codec: entry 69 also gives
  // libamr_nb and one channel but goes through the shared builder, and so do the iPhone entries 18
  // to 20.
  const std::set<int> mobile = {0, 1};
  const std::set<int> apple = {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  // The probe fills the video combos for audio formats too, so DisableVideo has to follow from the
  // output type and not from empty combos.
  const std::set<std::string_view> audio_only = {"AAC", "AC3", "AU", "MP2", "MP3", "WAV",
                                                 "WMA", "RA",  "M4A", "ASF", "AMR"};
  for (const auto& entry : FormatCatalogue) {
    SCOPED_TRACE(entry.DisplayName);
    TOutputOptions actual;
    InitOutputOptions(actual);
    // Returns false for a reserved entry and must then leave the record as InitOutputOptions made
    // it, which is why expected gets no values in that case.
    const bool built = RunJobBuilder(entry, probe, entry.OutputType, actual);
    TOutputOptions expected;
    InitOutputOptions(expected);
    EXPECT_EQ(built, !IsReservedEntry(entry));
    if (built) {
      // All three builders agree on these two: 100 Kbps is 100000, and the second blank in the
      // sample rate makes no difference.
      expected.VideoBitrate = 100000;
      expected.AudioSampleRate = 8000;
      if (mobile.count(entry.ProfileIndex) || apple.count(entry.ProfileIndex)) {
        // WMV2X isn't mapped in these two builders and comes out in lower case; the shared builder
        // turns it into wmv2.
        expected.VideoCodec = "wmv2x";
        expected.FrameSize = "OriginalVideoSize";
        const bool is_mobile = mobile.count(entry.ProfileIndex) > 0;
        expected.AudioCodec = is_mobile ? "libamr_nb" : "libfaac";
        expected.AudioBitrate = is_mobile ? 12200 : 12200000;
        if (is_mobile) expected.AudioChannels = 1;
      } else {
        expected.VideoCodec = "wmv2";
        expected.AudioCodec = "libmp3lame";
        expected.AudioBitrate = 12200;
        // The whole item text goes into the record, with the words in brackets.
        expected.AspectRatio = "16:9 (Wide Screen)";
        expected.AudioChannels = 1;
        expected.DisableVideo = audio_only.count(entry.OutputType) > 0;
      }
    }
    ExpectSameRecord(actual, expected);
  }
}

}  // namespace
}  // namespace tessivane::profiles
