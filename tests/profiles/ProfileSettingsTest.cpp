// The complete state of the ten settings combos after each profile's filler, for every catalogue
// entry that has a profile, and how the state carries over from one format choice to the next.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "profiles/Profiles.h"

namespace tessivane::profiles {
namespace {

using Strings = std::vector<std::string>;

// The item lists, written out here independently of the library's own copies.
const std::map<std::string, Strings>& Lists() {
  // Built on the first call and kept for the rest of the run. Blanks are part of an item and are
  // compared as they stand: RealVideoBitrates has two blanks in its 384 item, ZuneVideoSizes has
  // one after 320 x 240, and SpacedSampleRates differs from StandardSampleRates just in the second
  // blank of its first item. MobileSampleRates has the unit bps where AmrSampleRates has Hz.
  // Tidying such a text here makes the rows that use it fail.
  static const std::map<std::string, Strings> lists = {
      {"StandardVideoSizes",
       {"Original Video Size", "128 x 96 (SQCIF)", "160 x 120 (QVGA)", "176 x 120", "176 x 144 (QCIF)", "192 x 144",
        "208 x 176",           "220 x 176",        "240 x 180",        "320 x 200", "320 x 240 (VGA)",  "352 x 240",
        "352 x 288 (CIF)",     "480 x 272",        "480 x 360",        "480 x 480", "480 x 576",        "624 x 352",
        "640 x 352",           "640 x 480",        "704 x 576 (4CIF)", "720 x 480", "720 x 576"}},
      {"MobileVideoSizes",
       {"128 x 96 (SQCIF)", "160 x 120 (QVGA)", "176 x 144 (QCIF)", "208 x 176", "220 x 176", "320 x 240 (VGA)",
        "352 x 288 (CIF)"}},
      {"DiscVideoSizes",
       {"128 x 96 (SQCIF)", "176 x 144 (QCIF)", "352 x 240", "352 x 288 (CIF)", "480 x 272", "480 x 480", "640 x 480",
        "704 x 576 (4CIF)"}},
      {"DvdVideoSizes",
       {"128 x 96 (SQCIF)", "176 x 144 (QCIF)", "352 x 240", "352 x 288 (CIF)", "480 x 272", "480 x 480", "640 x 480",
        "704 x 576 (4CIF)", "724 x 480", "724 x 576"}},
      {"PortableVideoSizes", {"Auto", "160 x 120", "320 x 240", "480 x 272", "720 x 480", "640 x 480"}},
      {"PspVideoSizes", {"160 x 112", "320 x 240", "368 x 208", "480 x 272"}},
      {"Ps3VideoSizes", {"640 x 480", "720 x 480", "720 x 576"}},
      {"ZuneVideoSizes", {"320 x 240 ", "640 x 480"}},
      {"BlackBerryVideoSizes", {"176 x 144", "240 x 180", "320 x 240"}},
      {"StandardVideoBitrates",
       {"192 Kbps", "200 Kbps", "216 Kbps", "384 Kbps", "512 Kbps", "640 Kbps", "768 Kbps", "1000 Kbps", "1200 Kbps",
        "1500 Kbps", "1600 Kbps", "2000 Kbps", "2500 Kbps"}},
      {"AviVideoBitrates",
       {"192 Kbps", "200 Kbps", "216 Kbps", "384 Kbps", "512 Kbps", "640 Kbps", "768 Kbps", "1000 Kbps", "1200 Kbps",
        "1500 Kbps", "2500 Kbps"}},
      {"AppleVideoBitrates", {"512 Kbps", "800 Kbps", "1200 Kbps", "1500 Kbps", "2500 Kbps"}},
      {"H264VideoBitrates",
       {"512 Kbps", "800 Kbps", "1200 Kbps", "1500 Kbps", "2000 Kbps", "2500 Kbps", "4000 Kbps", "7000 Kbps"}},
      {"MobileVideoBitrates", {"48 Kbps", "64 Kbps", "96 Kbps", "128 Kbps", "256 Kbps", "512 Kbps"}},
      {"HighVideoBitrates", {"1200 Kbps", "1500 Kbps", "2000 Kbps", "2500 Kbps", "3000 Kbps"}},
      {"ZuneVideoBitrates", {"256 Kbps", "512 Kbps", "768 Kbps", "1200 Kbps", "1500 Kbps", "2000 Kbps"}},
      {"RealVideoBitrates",
       {"384  Kbps", "400  Kbps", "600  Kbps", "1200 Kbps", "1800 Kbps", "2200 Kbps", "2600 Kbps", "3000 Kbps"}},
      {"BlackBerryVideoBitrates", {"80 Kbps", "120 Kbps", "200 Kbps", "256 Kbps", "300 Kbps", "512 Kbps"}},
      {"BlackBerry3gpVideoBitrates", {"48 Kbps", "64 Kbps", "96 Kbps", "120 Kbps", "128 Kbps", "256 Kbps", "512 Kbps"}},
      {"ArchosVideoBitrates", {"1000 Kbps", "1200 Kbps", "1500 Kbps", "2000 Kbps", "2500 Kbps"}},
      {"StandardFrameRates", {"Auto", "14.985 fps", "15.0 fps", "23.975 fps", "25.0 fps", "29.97 fps", "30.0 fps"}},
      {"MobileFrameRates", {"Auto", "11 fps", "14.985 fps", "15 fps"}},
      {"DiscFrameRates",
       {"23.976 fps [NTSC]", "24 fps", "25 fps [PAL]", "29.97 fps [NTSC]", "30.0 fps", "50 fps", "59.94 fps"}},
      {"PspFrameRates", {"14.985 fps", "29.97 fps"}},
      {"BlackBerryFrameRates", {"11 fps", "15 fps", "20 fps", "24 fps", "25 fps"}},
      {"BlackBerry3gpFrameRates", {"Auto", "11 fps", "15 fps", "20 fps", "24 fps", "25 fps"}},
      {"StandardAudioBitrates",
       {"32 Kbps", "40 Kbps", "48 Kbps", "64 Kbps", "80 Kbps", "96 Kbps", "112 Kbps", "128 Kbps", "160 Kbps",
        "192 Kbps", "224 Kbps", "256 Kbps", "320 Kbps"}},
      {"AmrAudioBitrates",
       {"4750 bps", "5150 bps", "5900 bps", "6700 bps", "7400 bps", "7950 bps", "10200 bps", "12200 bps"}},
      {"BlackBerryAmrAudioBitrates",
       {"5150 bps", "5900 bps", "6700 bps", "7400 bps", "7950 bps", "10200 bps", "12200 bps"}},
      {"PspAudioBitrates", {"32 Kbps", "48 Kbps", "64 Kbps", "96 Kbps", "128 Kbps", "160 Kbps"}},
      {"BlackBerryAudioBitrates", {"40 Kbps", "48 Kbps", "64 Kbps", "80 Kbps", "96 Kbps", "112 Kbps"}},
      {"StandardSampleRates",
       {"8000 Hz", "16000 Hz", "22050 Hz", "32000 Hz", "44100 Hz", "48000 Hz", "54000 Hz", "96000 Hz"}},
      {"SpacedSampleRates",
       {"8000  Hz", "16000 Hz", "22050 Hz", "32000 Hz", "44100 Hz", "48000 Hz", "54000 Hz", "96000 Hz"}},
      {"AmrSampleRates", {"8000  Hz", "16000 Hz"}},
      {"MobileSampleRates", {"8000  bps", "16000 bps"}},
      {"FlashSampleRates", {"11025 Hz", "22050 Hz", "44100 Hz"}},
      {"DvdSampleRates", {"44100 Hz", "48000 Hz", "54000 Hz", "96000 Hz"}},
  };
  return lists;
}

// What one combo must look like after a filler.
struct Expect {
  // kFill means that the items were replaced and one was selected, kEmpty that the combo was
  // cleared, kKept that neither items nor selection changed, and kSelect that the items stayed and
  // the selection was set. ExpectCombo has a branch for each.
  enum Kind { kFill, kEmpty, kKept, kSelect } kind;
  // Used by kFill alone; kSelect compares with the items the combo had before.
  Strings items;
  // The text that must be selected, for kFill and kSelect.
  std::string selected;
};
// Copies the named list, so rows can share one without repeating its items. A name that isn't in
// Lists() throws std::out_of_range while the rows are being built, so a typing error can't turn
// into an empty expectation.
Expect List(const std::string& name, const std::string& selected) {
  return {Expect::kFill, Lists().at(name), selected};
}
// For short lists that have no name in Lists(), such as the single item 720 x 406. The selected
// text has to be one of the items, or no filler can meet the row.
Expect Items(Strings items, const std::string& selected) { return {Expect::kFill, std::move(items), selected}; }
// For the video combos of audio formats: no items are left and nothing is selected.
Expect Empty() { return {Expect::kEmpty, {}, {}}; }
// The profile leaves the combo alone, so a choice made under the previous format carries over.
Expect Kept() { return {Expect::kKept, {}, {}}; }
// For combos with a fixed item list, where a profile sets the selection but doesn't replace the
// items. In the rows below these are channels and aspect.
Expect Select(const std::string& item) { return {Expect::kSelect, {}, item}; }

// Combos in the order: video codec, size, bit rate, frame rate, audio codec, bit rate, sample rate,
// channels, aspect. The letterbox combo is never touched by any profile.
struct ProfileRow {
  // The display name in full, with its file pattern where it has one, because the row finds its
  // catalogue entry by this text.
  const char* name;
  // Nine expectations by position, in the order of kCheckedCombos. Swapping two of them checks a
  // combo against another one's expectation, and the compiler can't notice it.
  std::vector<Expect> combos;
};

const std::vector<ProfileRow>& Rows() {
  // Building the rows calls Lists() through List(). As both tables are function-local statics, the
  // lists are complete before the first row needs them, whatever order the tests run in.
  static const std::vector<ProfileRow> rows = {
      {"3GP - Mobile Video Format (*.3gp)",
       {Items({"MPEG4", "H263", "H264"}, "MPEG4"), List("MobileVideoSizes", "176 x 144 (QCIF)"),
        List("MobileVideoBitrates", "128 Kbps"), List("MobileFrameRates", "Auto"),
        Items({"amr_nb", "mpeg4aac"}, "amr_nb"), List("AmrAudioBitrates", "7400 bps"),
        List("MobileSampleRates", "8000  bps"), Select("Mono"), Kept()}},
      {"3G2 - Mobile Video Format (*.3g2)",
       {Items({"MPEG4", "H263", "H264"}, "MPEG4"), List("MobileVideoSizes", "176 x 144 (QCIF)"),
        List("MobileVideoBitrates", "128 Kbps"), List("MobileFrameRates", "Auto"),
        Items({"amr_nb", "mpeg4aac"}, "amr_nb"), List("AmrAudioBitrates", "7400 bps"),
        List("MobileSampleRates", "8000  bps"), Select("Mono"), Kept()}},
      {"iPod (*.mp4)",
       {Items({"MPEG4", "H264"}, "MPEG4"), Items({"320 x 240"}, "320 x 240"), List("AppleVideoBitrates", "512 Kbps"),
        List("StandardFrameRates", "Auto"), Items({"mpeg4aac"}, "mpeg4aac"), List("StandardAudioBitrates", "64 Kbps"),
        List("StandardSampleRates", "44100 Hz"), Kept(), Kept()}},
      {"iPod Extra (640 x 480) (*.mp4)",
       {Items({"MPEG4", "H264"}, "MPEG4"), Items({"640 x 480"}, "640 x 480"), List("AppleVideoBitrates", "1500 Kbps"),
        List("StandardFrameRates", "Auto"), Items({"mpeg4aac"}, "mpeg4aac"), List("StandardAudioBitrates", "64 Kbps"),
        List("StandardSampleRates", "44100 Hz"), Kept(), Kept()}},
      {"iPod Wide Screen (*.mp4)",
       {Items({"MPEG4", "H264"}, "MPEG4"), Items({"720 x 406"}, "720 x 406"), List("AppleVideoBitrates", "1500 Kbps"),
        List("StandardFrameRates", "Auto"), Items({"mpeg4aac"}, "mpeg4aac"), List("StandardAudioBitrates", "128 Kbps"),
        List("StandardSampleRates", "44100 Hz"), Select("Stereo"), Select("Original")}},
      {"iPod Video For TV (*.mp4)",
       {Items({"MPEG4", "H264"}, "MPEG4"), Items({"640 x 480"}, "640 x 480"), List("AppleVideoBitrates", "1500 Kbps"),
        List("StandardFrameRates", "Auto"), Items({"mpeg4aac"}, "mpeg4aac"), List("StandardAudioBitrates", "64 Kbps"),
        List("StandardSampleRates", "44100 Hz"), Kept(), Kept()}},
      {"Apple TV H264 (320 x 240) (*.mp4)",
       {Items({"H264"}, "H264"), Items({"320 x 240"}, "320 x 240"), List("H264VideoBitrates", "1200 Kbps"),
        List("StandardFrameRates", "29.97 fps"), Items({"mpeg4aac"}, "mpeg4aac"),
        List("StandardAudioBitrates", "64 Kbps"), List("StandardSampleRates", "48000 Hz"), Select("Stereo"),
        Select("Original")}},
      {"Apple TV H264 (640 x 480) (*.mp4)",
       {Items({"H264"}, "H264"), Items({"640 x 480"}, "640 x 480"), List("H264VideoBitrates", "2000 Kbps"),
        List("StandardFrameRates", "29.97 fps"), Items({"mpeg4aac"}, "mpeg4aac"),
        List("StandardAudioBitrates", "64 Kbps"), List("StandardSampleRates", "48000 Hz"), Select("Stereo"),
        Select("Original")}},
      {"Apple TV H264 (1280 x 720) (*.mp4)",
       {Items({"H264"}, "H264"), Items({"1280 x 720"}, "1280 x 720"), List("H264VideoBitrates", "2500 Kbps"),
        List("StandardFrameRates", "23.975 fps"), Items({"mpeg4aac"}, "mpeg4aac"),
        List("StandardAudioBitrates", "64 Kbps"), List("StandardSampleRates", "48000 Hz"), Select("Stereo"),
        Select("Original")}},
      {"Apple TV (*.mp4)",
       {Items({"MPEG4"}, "MPEG4"), Items({"640 x 480"}, "640 x 480"), List("AppleVideoBitrates", "1500 Kbps"),
        List("StandardFrameRates", "Auto"), Items({"mpeg4aac"}, "mpeg4aac"), List("StandardAudioBitrates", "128 Kbps"),
        List("StandardSampleRates", "44100 Hz"), Select("Stereo"), Select("Original")}},
      {"Apple TV (Normal Quality) (*.mp4)",
       {Items({"MPEG4"}, "MPEG4"), Items({"640 x 480"}, "640 x 480"), List("AppleVideoBitrates", "1200 Kbps"),
        List("StandardFrameRates", "Auto"), Items({"mpeg4aac"}, "mpeg4aac"), List("StandardAudioBitrates", "96 Kbps"),
        List("StandardSampleRates", "44100 Hz"), Select("Stereo"), Select("Original")}},
      {"Apple TV (High Quality) (*.mp4)",
       {Items({"MPEG4"}, "MPEG4"), Items({"640 x 480"}, "640 x 480"), List("AppleVideoBitrates", "1500 Kbps"),
        List("StandardFrameRates", "Auto"), Items({"mpeg4aac"}, "mpeg4aac"), List("StandardAudioBitrates", "128 Kbps"),
        List("StandardSampleRates", "44100 Hz"), Select("Stereo"), Select("Original")}},
      {"iPod Touch (*.mp4)",
       {Items({"MPEG4"}, "MPEG4"), Items({"480 x 320"}, "480 x 320"), List("AppleVideoBitrates", "1200 Kbps"),
        List("StandardFrameRates", "Auto"), Items({"mpeg4aac"}, "mpeg4aac"), List("StandardAudioBitrates", "80 Kbps"),
        List("StandardSampleRates", "44100 Hz"), Kept(), Kept()}},
      {"iPod Touch Extra (640 x 480) (*.mp4)",
       {Items({"MPEG4"}, "MPEG4"), Items({"640 x 480"}, "640 x 480"), List("AppleVideoBitrates", "1500 Kbps"),
        List("StandardFrameRates", "Auto"), Items({"mpeg4aac"}, "mpeg4aac"), List("StandardAudioBitrates", "80 Kbps"),
        List("StandardSampleRates", "44100 Hz"), Kept(), Kept()}},
      {"iPod Touch Wide Screen (*.mp4)",
       {Items({"MPEG4"}, "MPEG4"), Items({"720 x 406"}, "720 x 406"), List("AppleVideoBitrates", "1500 Kbps"),
        List("StandardFrameRates", "Auto"), Items({"mpeg4aac"}, "mpeg4aac"), List("StandardAudioBitrates", "128 Kbps"),
        List("StandardSampleRates", "44100 Hz"), Select("Stereo"), Select("Original")}},
      {"iPhone (*.mp4)",
       {Items({"MPEG4"}, "MPEG4"), Items({"480 x 320"}, "480 x 320"), List("AppleVideoBitrates", "1200 Kbps"),
        List("StandardFrameRates", "Auto"), Items({"mpeg4aac"}, "mpeg4aac"), List("StandardAudioBitrates", "80 Kbps"),
        List("StandardSampleRates", "44100 Hz"), Select("Stereo"), Select("Original")}},
      {"iPhone Extra (640 x 480) (*.mp4)",
       {Items({"MPEG4"}, "MPEG4"), Items({"640 x 480"}, "640 x 480"), List("AppleVideoBitrates", "1500 Kbps"),
        List("StandardFrameRates", "Auto"), Items({"mpeg4aac"}, "mpeg4aac"), List("StandardAudioBitrates", "128 Kbps"),
        List("StandardSampleRates", "44100 Hz"), Select("Stereo"), Select("Original")}},
      {"iPhone Wide Screen (*.mp4)",
       {Items({"MPEG4"}, "MPEG4"), Items({"720 x 480"}, "720 x 480"), List("AppleVideoBitrates", "1500 Kbps"),
        List("StandardFrameRates", "Auto"), Items({"mpeg4aac"}, "mpeg4aac"), List("StandardAudioBitrates", "128 Kbps"),
        List("StandardSampleRates", "44100 Hz"), Select("Stereo"), Select("Original")}},
      {"AVI - Audio Video Interleave (*.avi)",
       {Items({"MPEG4", "H264"}, "MPEG4"), List("StandardVideoSizes", "Original Video Size"),
        List("AviVideoBitrates", "1200 Kbps"), List("StandardFrameRates", "Auto"),
        Items({"pcm_s16le", "mp3", "mp2", "ac3"}, "pcm_s16le"), List("StandardAudioBitrates", "128 Kbps"),
        List("StandardSampleRates", "48000 Hz"), Select("Stereo"), Select("Original")}},
      {"AVI - DivX Video (*.avi)",
       {Items({"MPEG4"}, "MPEG4"), List("StandardVideoSizes", "Original Video Size"),
        List("AviVideoBitrates", "1200 Kbps"), List("StandardFrameRates", "Auto"), Items({"mp3"}, "mp3"),
        List("StandardAudioBitrates", "128 Kbps"), List("StandardSampleRates", "48000 Hz"), Select("Stereo"),
        Select("Original")}},
      {"AVI - XviD Video (*.avi)",
       {Items({"XVID"}, "XVID"), List("StandardVideoSizes", "Original Video Size"),
        List("AviVideoBitrates", "1200 Kbps"), List("StandardFrameRates", "Auto"), Items({"mp3"}, "mp3"),
        List("StandardAudioBitrates", "128 Kbps"), List("StandardSampleRates", "48000 Hz"), Select("Stereo"),
        Select("Original")}},
      {"AVI - Uncompress (*.avi)",
       {Items({"RAWVIDEO"}, "RAWVIDEO"), List("StandardVideoSizes", "Original Video Size"),
        List("AviVideoBitrates", "1200 Kbps"), List("StandardFrameRates", "Auto"),
        Items({"pcm_s16le", "mp3", "mp2", "ac3"}, "pcm_s16le"), List("StandardAudioBitrates", "128 Kbps"),
        List("StandardSampleRates", "48000 Hz"), Select("Stereo"), Select("Original")}},
      {"MOV - QuickTime Video (*.mov)",
       {Items({"MPEG4"}, "MPEG4"), List("StandardVideoSizes", "Original Video Size"),
        List("StandardVideoBitrates", "1200 Kbps"), List("StandardFrameRates", "Auto"), Items({"mpeg4aac"}, "mpeg4aac"),
        List("StandardAudioBitrates", "128 Kbps"), List("StandardSampleRates", "44100 Hz"), Select("Stereo"),
        Select("Original")}},
      {"MP4 - MPEG4 Video (*.mp4)",
       {Items({"MPEG4", "H264", "XVid"}, "MPEG4"), List("StandardVideoSizes", "Original Video Size"),
        List("StandardVideoBitrates", "1200 Kbps"), List("StandardFrameRates", "Auto"), Items({"mpeg4aac"}, "mpeg4aac"),
        List("StandardAudioBitrates", "128 Kbps"), List("StandardSampleRates", "44100 Hz"), Select("Stereo"),
        Select("Original")}},
      {"MPEG-1 Movie (*.mpg)",
       {Items({"MPEG1VIDEO"}, "MPEG1VIDEO"), List("StandardVideoSizes", "320 x 240 (VGA)"),
        List("StandardVideoBitrates", "1600 Kbps"), List("StandardFrameRates", "25.0 fps"), Items({"mp2"}, "mp2"),
        List("StandardAudioBitrates", "192 Kbps"), List("StandardSampleRates", "44100 Hz"), Select("Stereo"),
        Select("Original")}},
      {"MPEG-2 Movie (*.mpg)",
       {Items({"MPEG2VIDEO"}, "MPEG2VIDEO"), List("StandardVideoSizes", "320 x 240 (VGA)"),
        List("StandardVideoBitrates", "2000 Kbps"), List("StandardFrameRates", "25.0 fps"),
        Items({"mp2", "ac3"}, "mp2"), List("StandardAudioBitrates", "192 Kbps"),
        List("StandardSampleRates", "44100 Hz"), Select("Stereo"), Select("Original")}},
      {"RM - Real Video (*.rm)",
       {Items({"RV10", "RV20"}, "RV10"), List("StandardVideoSizes", "320 x 240 (VGA)"),
        List("RealVideoBitrates", "384  Kbps"), List("StandardFrameRates", "Auto"), Items({"ac3"}, "ac3"),
        List("StandardAudioBitrates", "128 Kbps"), List("SpacedSampleRates", "48000 Hz"), Select("Stereo"),
        Select("Original")}},
      {"WMV - Windows Media Video (*.wmv)",
       {Items({"WMV2"}, "WMV2"), List("StandardVideoSizes", "320 x 240 (VGA)"),
        List("StandardVideoBitrates", "1200 Kbps"), List("StandardFrameRates", "Auto"), Items({"wmav2"}, "wmav2"),
        List("StandardAudioBitrates", "128 Kbps"), List("StandardSampleRates", "48000 Hz"), Select("Stereo"),
        Select("Original")}},
      {"SWF - Flash Swf (*.swf)",
       {Items({"FLV"}, "FLV"), List("StandardVideoSizes", "Original Video Size"),
        List("StandardVideoBitrates", "200 Kbps"), List("StandardFrameRates", "15.0 fps"), Items({"mp3"}, "mp3"),
        List("StandardAudioBitrates", "64 Kbps"), List("FlashSampleRates", "44100 Hz"), Select("Stereo"),
        Select("Original")}},
      {"FLV - Flash Video (*.flv)",
       {Items({"FLV"}, "FLV"), List("StandardVideoSizes", "Original Video Size"),
        List("StandardVideoBitrates", "200 Kbps"), List("StandardFrameRates", "15.0 fps"), Items({"mp3"}, "mp3"),
        List("StandardAudioBitrates", "64 Kbps"), List("FlashSampleRates", "44100 Hz"), Select("Stereo"),
        Select("Original")}},
      {"Video CD (*.mpg)",
       {Items({"MPEG1VIDEO"}, "MPEG1VIDEO"), List("DiscVideoSizes", "352 x 240"), Items({"1150 Kbps"}, "1150 Kbps"),
        List("DiscFrameRates", "29.97 fps [NTSC]"), Items({"mp2"}, "mp2"), List("StandardAudioBitrates", "224 Kbps"),
        Items({"44100 Hz"}, "44100 Hz"), Kept(), Kept()}},
      {"Super Video CD (*.mpg)",
       {Items({"MPEG2VIDEO"}, "MPEG2VIDEO"), List("DiscVideoSizes", "480 x 480"), Items({"2040 Kbps"}, "2040 Kbps"),
        List("DiscFrameRates", "29.97 fps [NTSC]"), Items({"mp2"}, "mp2"), List("StandardAudioBitrates", "224 Kbps"),
        Items({"44100 Hz"}, "44100 Hz"), Kept(), Kept()}},
      {"DVD - VOB (*.vob)",
       {Items({"MPEG2VIDEO"}, "MPEG2VIDEO"), List("DvdVideoSizes", "704 x 576 (4CIF)"),
        Items({"6000 Kbps"}, "6000 Kbps"), List("DiscFrameRates", "29.97 fps [NTSC]"), Items({"ac3", "mp2"}, "ac3"),
        List("StandardAudioBitrates", "224 Kbps"), List("DvdSampleRates", "48000 Hz"), Kept(), Kept()}},
      {"AAC - Advance Audio Coding (*.aac)",
       {Empty(), Empty(), Empty(), Empty(), Items({"aac"}, "aac"), List("StandardAudioBitrates", "128 Kbps"),
        List("StandardSampleRates", "48000 Hz"), Select("Stereo"), Select("Original")}},
      {"ASF - Advance Streaming Format (*.asf)",
       {Items({"MSMPEG4"}, "MSMPEG4"), List("StandardVideoSizes", "Original Video Size"),
        List("HighVideoBitrates", "1200 Kbps"), List("StandardFrameRates", "Auto"), Items({"mp3"}, "mp3"),
        List("StandardAudioBitrates", "128 Kbps"), List("StandardSampleRates", "48000 Hz"), Select("Stereo"),
        Select("Original")}},
      {"AU - SUN Audio (*.au)",
       {Empty(), Empty(), Empty(), Empty(), Items({"pcm_s16be"}, "pcm_s16be"),
        List("StandardAudioBitrates", "128 Kbps"), List("StandardSampleRates", "48000 Hz"), Select("Stereo"),
        Select("Original")}},
      {"M4A - Mpeg4 Audio File (*.m4a)",
       {Empty(), Empty(), Empty(), Empty(), Items({"mpeg4aac"}, "mpeg4aac"), List("StandardAudioBitrates", "128 Kbps"),
        List("StandardSampleRates", "48000 Hz"), Select("Stereo"), Select("Original")}},
      {"MP3 - Mpeg Layer3 Audio (*.mp3)",
       {Empty(), Empty(), Empty(), Empty(), Items({"mp3"}, "mp3"), List("StandardAudioBitrates", "192 Kbps"),
        List("StandardSampleRates", "48000 Hz"), Select("Stereo"), Select("Original")}},
      {"OGG - Ogg Vorbis Audio (*.ogg)",
       {Empty(), Empty(), Empty(), Empty(), Items({"vorbis"}, "vorbis"), List("StandardAudioBitrates", "160 Kbps"),
        List("StandardSampleRates", "48000 Hz"), Select("Stereo"), Select("Original")}},
      {"RA - Real Audio (*.ra)",
       {Empty(), Empty(), Empty(), Empty(), Items({"ac3"}, "ac3"), List("StandardAudioBitrates", "128 Kbps"),
        List("SpacedSampleRates", "48000 Hz"), Select("Stereo"), Select("Original")}},
      {"WAV - Waveform Audio (*.wav)",
       {Empty(), Empty(), Empty(), Empty(), Items({"pcm_s16le"}, "pcm_s16le"),
        List("StandardAudioBitrates", "128 Kbps"), List("SpacedSampleRates", "44100 Hz"), Select("Stereo"),
        Select("Original")}},
      {"WMA - Windows Media Audio (*.wma)",
       {Empty(), Empty(), Empty(), Empty(), Items({"wmav2"}, "wmav2"), List("StandardAudioBitrates", "128 Kbps"),
        List("SpacedSampleRates", "48000 Hz"), Select("Stereo"), Select("Original")}},
      {"MP2 - Mpeg Layer2 Audio (*.mp2)",
       {Empty(), Empty(), Empty(), Empty(), Items({"mp2"}, "mp2"), List("StandardAudioBitrates", "224 Kbps"),
        List("StandardSampleRates", "48000 Hz"), Select("Stereo"), Select("Original")}},
      {"Zune Mpeg4 Video (*.mp4)",
       {Items({"MPEG4", "H264"}, "MPEG4"), List("ZuneVideoSizes", "320 x 240 "), List("ZuneVideoBitrates", "1500 Kbps"),
        Items({"29.97 fps"}, "29.97 fps"), Items({"mpeg4aac"}, "mpeg4aac"), List("StandardAudioBitrates", "128 Kbps"),
        List("SpacedSampleRates", "44100 Hz"), Select("Stereo"), Select("Original")}},
      {"Zune WMV Windows Media Video (*.wmv)",
       {Items({"WMV2"}, "WMV2"), List("ZuneVideoSizes", "320 x 240 "), List("ZuneVideoBitrates", "1200 Kbps"),
        List("StandardFrameRates", "Auto"), Items({"wmav2"}, "wmav2"), List("StandardAudioBitrates", "128 Kbps"),
        List("SpacedSampleRates", "48000 Hz"), Select("Stereo"), Select("Original")}},
      {"Zune Mpeg4 AVC Video (*.mp4)",
       {Items({"H264"}, "H264"), List("ZuneVideoSizes", "320 x 240 "), List("ZuneVideoBitrates", "1500 Kbps"),
        Items({"29.97 fps"}, "29.97 fps"), Items({"mpeg4aac"}, "mpeg4aac"), List("StandardAudioBitrates", "128 Kbps"),
        List("SpacedSampleRates", "44100 Hz"), Select("Stereo"), Select("Original")}},
      {"PSP Video (*.mp4)",
       {Items({"MPEG4", "H264", "XVID"}, "MPEG4"), List("PspVideoSizes", "368 x 208"), Items({"768 Kbps"}, "768 Kbps"),
        List("PspFrameRates", "29.97 fps"), Items({"mpeg4aac"}, "mpeg4aac"), List("PspAudioBitrates", "64 Kbps"),
        Items({"24000 Hz"}, "24000 Hz"), Select("Stereo"), Select("Original")}},
      {"PSP Video - Good Quality (*.mp4)",
       {Items({"MPEG4", "H264", "XVID"}, "MPEG4"), List("PspVideoSizes", "368 x 208"), Items({"768 Kbps"}, "768 Kbps"),
        List("PspFrameRates", "29.97 fps"), Items({"mpeg4aac"}, "mpeg4aac"), List("PspAudioBitrates", "64 Kbps"),
        Items({"24000 Hz"}, "24000 Hz"), Select("Stereo"), Select("Original")}},
      {"PSP Video - Normal Quality (*.mp4)",
       {Items({"MPEG4", "H264", "XVID"}, "MPEG4"), List("PspVideoSizes", "368 x 208"), Items({"512 Kbps"}, "512 Kbps"),
        List("PspFrameRates", "29.97 fps"), Items({"mpeg4aac"}, "mpeg4aac"), List("PspAudioBitrates", "64 Kbps"),
        Items({"24000 Hz"}, "24000 Hz"), Select("Stereo"), Select("Original")}},
      {"PSP Video - Small File Size (*.mp4)",
       {Items({"MPEG4", "H264", "XVID"}, "MPEG4"), List("PspVideoSizes", "160 x 112"), Items({"216 Kbps"}, "216 Kbps"),
        List("PspFrameRates", "29.97 fps"), Items({"mpeg4aac"}, "mpeg4aac"), List("PspAudioBitrates", "64 Kbps"),
        Items({"24000 Hz"}, "24000 Hz"), Select("Stereo"), Select("Original")}},
      {"PS3 Video (*.mp4)",
       {Items({"H264"}, "H264"), List("Ps3VideoSizes", "720 x 480"), List("HighVideoBitrates", "1200 Kbps"),
        Items({"29.97 fps"}, "29.97 fps"), Items({"mpeg4aac"}, "mpeg4aac"), List("StandardAudioBitrates", "96 Kbps"),
        List("SpacedSampleRates", "44100 Hz"), Select("Stereo"), Select("Original")}},
      {"PS3 Video(480P) (*.mp4)",
       {Items({"H264"}, "H264"), List("Ps3VideoSizes", "720 x 480"), List("HighVideoBitrates", "1200 Kbps"),
        Items({"29.97 fps"}, "29.97 fps"), Items({"mpeg4aac"}, "mpeg4aac"), List("StandardAudioBitrates", "96 Kbps"),
        List("SpacedSampleRates", "44100 Hz"), Select("Stereo"), Select("Original")}},
      {"PS3 Video(720P) (*.mp4)",
       {Items({"H264"}, "H264"), Items({"1280 x 720"}, "1280 x 720"), List("HighVideoBitrates", "2000 Kbps"),
        Items({"29.97 fps"}, "29.97 fps"), Items({"mpeg4aac"}, "mpeg4aac"), List("StandardAudioBitrates", "96 Kbps"),
        List("SpacedSampleRates", "44100 Hz"), Select("Stereo"), Select("Original")}},
      {"PS3 Video(1080P) (*.mp4)",
       {Items({"H264"}, "H264"), Items({"1920 x 1072"}, "1920 x 1072"), List("HighVideoBitrates", "2000 Kbps"),
        Items({"29.97 fps"}, "29.97 fps"), Items({"mpeg4aac"}, "mpeg4aac"), List("StandardAudioBitrates", "96 Kbps"),
        List("SpacedSampleRates", "44100 Hz"), Select("Stereo"), Select("Original")}},
      {"Archos AV500/GMini402 (*.avi)",
       {Items({"MPEG4"}, "MPEG4"), List("PortableVideoSizes", "480 x 272"), List("StandardVideoBitrates", "1200 Kbps"),
        List("StandardFrameRates", "Auto"), Items({"mp3", "mp2"}, "mp3"), List("StandardAudioBitrates", "128 Kbps"),
        List("StandardSampleRates", "48000 Hz"), Kept(), Kept()}},
      {"Archos AV700 (*.avi)",
       {Items({"MPEG4"}, "MPEG4"), List("PortableVideoSizes", "720 x 480"), List("ArchosVideoBitrates", "2000 Kbps"),
        List("StandardFrameRates", "Auto"), Items({"mp3", "mp2"}, "mp3"), List("StandardAudioBitrates", "128 Kbps"),
        List("StandardSampleRates", "48000 Hz"), Kept(), Kept()}},
      {"Creative Zen Vision (*.avi)",
       {Items({"MPEG4"}, "MPEG4"), List("PortableVideoSizes", "640 x 480"), List("StandardVideoBitrates", "1200 Kbps"),
        List("StandardFrameRates", "Auto"), Items({"mp3", "mp2"}, "mp3"), List("StandardAudioBitrates", "128 Kbps"),
        List("StandardSampleRates", "48000 Hz"), Kept(), Kept()}},
      {"iRiver PMP100 (*.avi)",
       {Items({"MPEG4"}, "MPEG4"), List("PortableVideoSizes", "640 x 480"), List("StandardVideoBitrates", "1200 Kbps"),
        List("StandardFrameRates", "Auto"), Items({"mp3", "mp2"}, "mp3"), List("StandardAudioBitrates", "128 Kbps"),
        List("StandardSampleRates", "48000 Hz"), Kept(), Kept()}},
      {"BlackBerry MPEG-4 Video (*.mp4)",
       {Items({"MPEG4"}, "MPEG4"), List("BlackBerryVideoSizes", "320 x 240"),
        List("BlackBerryVideoBitrates", "300 Kbps"), List("BlackBerryFrameRates", "24 fps"),
        Items({"mpeg4aac"}, "mpeg4aac"), List("BlackBerryAudioBitrates", "80 Kbps"),
        List("StandardSampleRates", "44100 Hz"), Kept(), Kept()}},
      {"BlackBerry AVI Video (*.avi)",
       {Items({"H263"}, "H263"), Items({"176 x 144"}, "176 x 144"), List("BlackBerryVideoBitrates", "300 Kbps"),
        List("BlackBerryFrameRates", "24 fps"), Items({"mp3", "pcm_s16le"}, "mp3"),
        List("BlackBerryAudioBitrates", "80 Kbps"), List("StandardSampleRates", "44100 Hz"), Kept(), Kept()}},
      {"BlackBerry 3GP Video (*.3gp)",
       {Items({"MPEG4", "H263"}, "MPEG4"), List("BlackBerryVideoSizes", "176 x 144"),
        List("BlackBerry3gpVideoBitrates", "120 Kbps"), List("BlackBerry3gpFrameRates", "15 fps"),
        Items({"amr_nb", "mpeg4aac"}, "amr_nb"), List("AmrAudioBitrates", "4750 bps"),
        List("AmrSampleRates", "8000  Hz"), Kept(), Kept()}},
      {"BlackBerry AMR Audio",
       {Empty(), Empty(), Empty(), Empty(), Items({"amr_nb"}, "amr_nb"), List("BlackBerryAmrAudioBitrates", "5900 bps"),
        List("AmrSampleRates", "8000  Hz"), Kept(), Kept()}},
  };
  return rows;
}

// Gives each position in ProfileRow::combos its combo. A change of order here needs the same
// change in all rows. The letterbox combo is left out and has its own check in the table test.
constexpr std::array<ComboId, 9> kCheckedCombos = {
    ComboId::VideoCodec,   ComboId::VideoSize,    ComboId::VideoBitrate,  ComboId::VideoFramerate, ComboId::AudioCodec,
    ComboId::AudioBitrate, ComboId::SamplingRate, ComboId::AudioChannels, ComboId::AspectRatio};

// A state as another profile and the user could have left it: every combo holds something, and
// the fixed combos hold a choice no profile selects by default.
SettingsCombos PreviousChoices() {
  // Starts from the initial combos, because channels, aspect and letterbox need their fixed items
  // before SelectText can choose among them.
  SettingsCombos c = InitialSettingsCombos();
  // The seven combos whose items a profile may replace. Channels, aspect and letterbox keep their
  // lists and just get another selection below.
  for (const ComboId id : {ComboId::VideoCodec, ComboId::VideoSize, ComboId::VideoBitrate, ComboId::VideoFramerate,
                           ComboId::AudioCodec, ComboId::AudioBitrate, ComboId::SamplingRate}) {
    // These texts occur in no profile list, so an item that a filler failed to clear shows up in
    // the comparison.
    c[id].Assign({"earlier a", "earlier b"});
    // The second item rather than the first, so a selection that was reset to index 0 can be told
    // from one that was kept.
    c[id].SetItemIndex(1);
  }
  // Starting from Stereo would let a filler that forgets to select Stereo pass its row.
  c.ComboAudioChannels.SelectText("Mono");
  // In the same way this differs from Original, which the rows expect wherever they set the
  // aspect.
  c.ComboAspectRatio.SelectText("16:9 (Wide Screen)");
  // No row covers this combo, so the table test compares it with the choice made here.
  c.ComboLetterBox.SelectText("LetterBox");
  return c;
}

// Checks one combo against its row, with before as the state the filler started from. The kinds
// that leave the items in place need before, since their expectation carries no items. The checks
// don't stop the test, so one run reports each combo that is wrong.
void ExpectCombo(const PickList& actual, const PickList& before, const Expect& e, const std::string& where) {
  SCOPED_TRACE(where);
  switch (e.kind) {
    case Expect::kFill:
      // The order of the items counts as well, because it is the order in which the combo lists
      // them.
      EXPECT_EQ(actual.Items(), e.items);
      EXPECT_EQ(actual.Text(), e.selected);
      // Asks for a real selection as well as the right text.
      EXPECT_GE(actual.ItemIndex(), 0);
      break;
    case Expect::kEmpty:
      EXPECT_EQ(actual.Count(), 0);
      // A cleared combo has no selection, for which the index is -1; an index left over from the
      // old items would point at nothing.
      EXPECT_EQ(actual.ItemIndex(), -1);
      EXPECT_EQ(actual.Text(), "");
      break;
    case Expect::kKept:
      EXPECT_EQ(actual, before);
      break;
    case Expect::kSelect:
      // The filler may move the selection but must not touch the list, so the items are compared
      // with the earlier ones.
      EXPECT_EQ(actual.Items(), before.Items());
      EXPECT_EQ(actual.Text(), e.selected);
      break;
  }
}

// Runs the filler of each row on a state left by other choices and compares the result combo by
// combo. Starting from a filled state is what separates a cleared or kept combo from one that was
// empty anyway.
TEST(ProfileSettings, EveryProfileLeavesTheTabledStateInAllTenCombos) {
  // Guards against a dropped row, which would leave a profile untested without a failing line. A
  // new profile needs a row and a higher count.
  ASSERT_EQ(Rows().size(), 62u);
  for (const auto& row : Rows()) {
    const TheAVCodec* entry = FindCatalogueEntry(row.name);
    // Stops before the pointer is used; a misspelt name in a row ends here with that name in the
    // message.
    ASSERT_NE(entry, nullptr) << row.name;
    // The loop reads the row and kCheckedCombos with one index, so a row that is too short has to
    // stop the test.
    ASSERT_EQ(row.combos.size(), kCheckedCombos.size());
    // Made anew for each row, so that no profile starts from what another one left.
    const SettingsCombos before = PreviousChoices();
    SettingsCombos after = before;
    // False means that the entry has no filler, and the comparisons after it would say nothing
    // about the profile.
    ASSERT_TRUE(RunSettingsFiller(*entry, after)) << row.name;
    for (std::size_t i = 0; i < kCheckedCombos.size(); ++i) {
      const ComboId id = kCheckedCombos[i];
      // The row name and the combo caption go into the trace, since this one call runs 62 times 9,
      // or 558, times and a bare failure wouldn't tell which combo it concerns.
      ExpectCombo(after[id], before[id], row.combos[i], std::string(row.name) + " / " + std::string(ComboCaption(id)));
    }
    // The choice of LetterBox must come through each filler unchanged.
    EXPECT_EQ(after.ComboLetterBox, before.ComboLetterBox) << row.name;
  }
}

TEST(ProfileSettings, ListsHaveTheirCounts) {
  // A list that lost or gained an item would still look plausible in the table above.
  const std::map<std::string, std::size_t> counts = {{"StandardVideoSizes", 23},        {"AviVideoBitrates", 11},
                                                     {"StandardVideoBitrates", 13},     {"DvdVideoSizes", 10},
                                                     {"StandardAudioBitrates", 13},     {"AmrAudioBitrates", 8},
                                                     {"BlackBerryAmrAudioBitrates", 7}, {"SpacedSampleRates", 8},
                                                     {"BlackBerry3gpFrameRates", 6}};
  // These counts guard the lists written in this file; the library's lists are compared with them
  // through the rows.
  for (const auto& [name, count] : counts) EXPECT_EQ(Lists().at(name).size(), count) << name;
  // One library list is also compared directly, without going through a filler. Its items are
  // turned into strings first so that both sides have the same vector type.
  EXPECT_EQ(std::vector<std::string>(StandardVideoSizes.begin(), StandardVideoSizes.end()),
            Lists().at("StandardVideoSizes"));
}

TEST(ProfileSettings, ReservedSlotsHaveNoFiller) {
  // Positions in the catalogue that have no row in the table of built records either. A slot that
  // is given a profile has to leave this list and get rows in both tables.
  for (int index : {2, 16, 17, 21, 47, 48, 52, 57, 62}) {
    const TheAVCodec& entry = FormatCatalogue[index];
    SettingsCombos combos = PreviousChoices();
    EXPECT_FALSE(RunSettingsFiller(entry, combos)) << entry.DisplayName;
    // A refused entry must change nothing, not even part of the combos before it gives up.
    EXPECT_EQ(combos, PreviousChoices()) << entry.DisplayName;
  }
}

// Covers the step by itself: it replaces five lists and leaves choosing to its caller. A filler
// that uses it has to select an item in each of these combos afterwards, because the rows above
// expect a selection wherever a list is filled.
TEST(ProfileSettings, SharedStepFillsStandardListsWithNothingSelected) {
  SettingsCombos c = PreviousChoices();
  OOPFillBitrateSizeFrameRate(c);
  // Pairs each combo with the list it must get; the order has no meaning here.
  const std::pair<ComboId, const char*> filled[] = {{ComboId::VideoSize, "StandardVideoSizes"},
                                                    {ComboId::VideoBitrate, "StandardVideoBitrates"},
                                                    {ComboId::VideoFramerate, "StandardFrameRates"},
                                                    {ComboId::AudioBitrate, "StandardAudioBitrates"},
                                                    {ComboId::SamplingRate, "StandardSampleRates"}};
  for (const auto& [id, list] : filled) {
    EXPECT_EQ(c[id].Items(), Lists().at(list)) << list;
    // The combos had index 1 before the call, so -1 shows that replacing the items drops the old
    // selection instead of pointing it at a new item.
    EXPECT_EQ(c[id].ItemIndex(), -1) << list;
  }
  // The two codec combos aren't part of the step and keep their earlier items.
  EXPECT_EQ(c.ComboVideoCodec, PreviousChoices().ComboVideoCodec);
  EXPECT_EQ(c.ComboAudioCodec, PreviousChoices().ComboAudioCodec);
}

// Picks a line of the format list the way the window's change handler does.
void Choose(ProfileState& state, std::string_view line) {
  // Looks for the exact line; a name that isn't in the format list gives a negative index.
  const int index = state.ComboOutputFormat.IndexOf(line);
  // Ends this helper but not the test that called it, so later checks in that test may fail as a
  // result.
  ASSERT_GE(index, 0) << line;
  // The index has to be set before the handler runs, because the handler is given no line and
  // reads the selection from the state.
  state.ComboOutputFormat.SetItemIndex(index);
  // The result is dropped, so a caller that needs to know whether the line was accepted has to
  // call the handler itself, as the separator test does.
  ComboOutputFormatChange(state);
}

// Goes through three formats in a row: iPhone sets both combos, iPod keeps them, and iPod Touch
// Wide Screen sets them again. A choice the user makes under the first must therefore last through
// the second and end with the third.
TEST(ProfileSettings, KeptCombosCarryTheUserChoiceIntoTheNextProfile) {
  ProfileState state = InitialProfileState();
  Choose(state, "iPhone (*.mp4)");
  // Has to come after choosing iPhone, which sets Stereo and Original and would undo an earlier
  // choice.
  state.Combos.ComboAudioChannels.SelectText("Mono");
  // SelectText needs the item text exactly as the list has it, or the selection isn't made.
  state.Combos.ComboAspectRatio.SelectText("4:3 (Standard");
  // The iPod row has Kept for channels and aspect, so both choices must come through.
  Choose(state, "iPod (*.mp4)");
  EXPECT_EQ(state.Combos.ComboAudioChannels.Text(), "Mono");
  EXPECT_EQ(state.Combos.ComboAspectRatio.Text(), "4:3 (Standard");
  // This row selects Stereo and Original, so the user's choices end here.
  Choose(state, "iPod Touch Wide Screen (*.mp4)");
  EXPECT_EQ(state.Combos.ComboAudioChannels.Text(), "Stereo");
  EXPECT_EQ(state.Combos.ComboAspectRatio.Text(), "Original");
}

// Follows the path from a video format to an audio one and back. Starting with 3GP fills the video
// combos and brings in AMR bit rates, which makes leftovers of either kind visible.
TEST(ProfileSettings, AudioFormatsEmptyTheVideoCombosAndVideoFormatsRefillThem) {
  for (const char* audio : {"AAC - Advance Audio Coding (*.aac)", "M4A - Mpeg4 Audio File (*.m4a)",
                            "MP3 - Mpeg Layer3 Audio (*.mp3)", "WAV - Waveform Audio (*.wav)"}) {
    // A new state for each format, so that a round doesn't start from the MOV lists of the one
    // before.
    ProfileState state = InitialProfileState();
    Choose(state, "3GP - Mobile Video Format (*.3gp)");
    Choose(state, audio);
    // The items must be gone as well as the selected text; dropping the selection alone would
    // leave video choices on offer for an audio format.
    for (const ComboId id : {ComboId::VideoCodec, ComboId::VideoSize, ComboId::VideoBitrate, ComboId::VideoFramerate}) {
      EXPECT_EQ(state.Combos[id].Count(), 0) << audio;
      EXPECT_EQ(state.Combos[id].Text(), "") << audio;
    }
    // The AMR lists of the previous profile never survive.
    EXPECT_EQ(state.Combos.ComboAudioBitrate.Items(), Lists().at("StandardAudioBitrates")) << audio;
    // Clearing must not be lasting: MOV fills the video combos again and selects its own defaults.
    Choose(state, "MOV - QuickTime Video (*.mov)");
    EXPECT_EQ(state.Combos.ComboVideoCodec.Text(), "MPEG4");
    EXPECT_EQ(state.Combos.ComboVideoSize.Text(), "Original Video Size");
  }
}

// Choosing the selected line again isn't skipped as no change; the filler runs, and the user's
// choices give way to the defaults.
TEST(ProfileSettings, ChoosingTheSameFormatAgainRestoresItsDefaults) {
  ProfileState state = InitialProfileState();
  Choose(state, "AVI - Audio Video Interleave (*.avi)");
  // Taken from the state itself, so the test still holds when the AVI defaults change.
  const SettingsCombos defaults = state.Combos;
  // H264, 320 Kbps and Mono are valid items of this profile but not its defaults, which are MPEG4,
  // 128 Kbps and Stereo. Between them they cover two replaced lists and one fixed list.
  state.Combos.ComboVideoCodec.SelectText("H264");
  state.Combos.ComboAudioBitrate.SelectText("320 Kbps");
  state.Combos.ComboAudioChannels.SelectText("Mono");
  Choose(state, "AVI - Audio Video Interleave (*.avi)");
  EXPECT_EQ(state.Combos, defaults);
}

// The pairs must stay alike, so a change to the settings of one entry belongs in its twin as well.
TEST(ProfileSettings, TwinEntriesProduceIdenticalSettings) {
  const std::pair<const char*, const char*> twins[] = {
      {"Apple TV (*.mp4)", "Apple TV (High Quality) (*.mp4)"},
      {"iPod Extra (640 x 480) (*.mp4)", "iPod Video For TV (*.mp4)"},
      {"3GP - Mobile Video Format (*.3gp)", "3G2 - Mobile Video Format (*.3g2)"}};
  for (const auto& [a, b] : twins) {
    // Both fillers start from equal states, because a combo that they keep would otherwise differ
    // without their doing. The iPod pair keeps channels and aspect.
    SettingsCombos first = PreviousChoices(), second = PreviousChoices();
    RunSettingsFiller(*FindCatalogueEntry(a), first);
    RunSettingsFiller(*FindCatalogueEntry(b), second);
    EXPECT_EQ(first, second) << a << " / " << b;
  }
}

// InitialProfileState selects a line without applying it. The first ComboOutputFormatChange then
// sets the output type, the remembered line and the combos in one call.
TEST(FormatChange, FirstChangeAppliesTheSelectedLine) {
  ProfileState state = InitialProfileState();
  EXPECT_EQ(state.CurrentOutputType, "");
  EXPECT_EQ(state.ComboOutputFormat.Text(), "iPhone (*.mp4)");
  // The selection hasn't moved since the state was made, and the change still has to be applied
  // and reported as true.
  EXPECT_TRUE(ComboOutputFormatChange(state));
  EXPECT_EQ(state.CurrentOutputType, "MP4");
  // LastFormatIndex keeps the line of the last accepted change, here the first line of the list.
  EXPECT_EQ(state.LastFormatIndex, 0);
  EXPECT_EQ(state.Combos.ComboVideoSize.Text(), "480 x 320");
  Choose(state, "WAV - Waveform Audio (*.wav)");
  EXPECT_EQ(state.CurrentOutputType, "WAV");
  // Separators count as lines, so this is a position in the list and not a number of formats.
  EXPECT_EQ(state.LastFormatIndex, 31);
}

// A separator is a line of the list but no format. The change handler answers false and returns
// the selection to the last accepted line, and the combos must not be filled again.
TEST(FormatChange, SeparatorPutsTheSelectionBackAndChangesNothingElse) {
  ProfileState state = InitialProfileState();
  Choose(state, "3G2 - Mobile Video Format (*.3g2)");
  // H263 is not the default of this profile, so a filler run by mistake would put MPEG4 back and
  // be noticed.
  state.Combos.ComboVideoCodec.SelectText("H263");
  const SettingsCombos combos = state.Combos;
  for (int separator_line : {4, 8, 12, 19, 28}) {
    state.ComboOutputFormat.SetItemIndex(separator_line - 1);
    // False tells the caller that the line wasn't accepted and no settings were applied.
    EXPECT_FALSE(ComboOutputFormatChange(state));
    // Index 20 is the 3G2 line chosen above. The next round starts from this state, so it has to
    // be fully restored after each separator.
    EXPECT_EQ(state.ComboOutputFormat.ItemIndex(), 20);
    EXPECT_EQ(state.ComboOutputFormat.Text(), "3G2 - Mobile Video Format (*.3g2)");
    EXPECT_EQ(state.LastFormatIndex, 20);
    EXPECT_EQ(state.CurrentOutputType, "3G2");
    EXPECT_EQ(state.Combos, combos);
  }
}

// A reserved entry is known to the catalogue, so its output type is taken over, but it has no
// filler and the combos stay as WAV left them.
TEST(FormatChange, ReservedTextChangesOnlyTheOutputType) {
  for (const char* reserved : {"345 (*.mp4)", "iphonexxxx", "PS3 - Future Version"}) {
    ProfileState state = InitialProfileState();
    // WAV comes first so that the change of the output type to MP4 can be seen.
    Choose(state, "WAV - Waveform Audio (*.wav)");
    const SettingsCombos combos = state.Combos;
    // Appended to the list so that the text can be selected; the new line is the last one, at
    // Count() - 1.
    state.ComboOutputFormat.Add(reserved);
    state.ComboOutputFormat.SetItemIndex(state.ComboOutputFormat.Count() - 1);
    // Applies the selected text directly, without the change handler and its treatment of
    // separators.
    ApplyProfileSettings(state);
    EXPECT_EQ(state.CurrentOutputType, "MP4") << reserved;
    EXPECT_EQ(state.Combos, combos) << reserved;
  }
}

// A text that isn't in the catalogue must leave even the output type alone, unlike a reserved one.
// Two of the tries differ from iPhone (*.mp4) just by the case of one letter or by a blank at the
// end, so the lookup has to be exact.
TEST(FormatChange, TextOutsideTheCatalogueChangesNothing) {
  ProfileState state = InitialProfileState();
  Choose(state, "AAC - Advance Audio Coding (*.aac)");
  const SettingsCombos combos = state.Combos;
  for (const char* text : {"iphone (*.mp4)", "iPhone (*.mp4) ", ""}) {
    // Replaces the whole list with the one text, so index 0 selects it.
    state.ComboOutputFormat.Assign({text});
    state.ComboOutputFormat.SetItemIndex(0);
    ApplyProfileSettings(state);
    EXPECT_EQ(state.CurrentOutputType, "AAC") << text;
    EXPECT_EQ(state.Combos, combos) << text;
  }
}

// Covers rules that the profile code leans on: the index is -1 or a valid position, texts match
// exactly, and clearing a list raises its revision.
TEST(PickListModel, SelectionFollowsItemsAndIndex) {
  PickList list({"a", "b", "c"}, 1);
  EXPECT_EQ(list.Text(), "b");
  // Valid indexes are 0 to 2. An index past the end drops the selection and isn't moved back to
  // the last item.
  list.SetItemIndex(3);
  EXPECT_EQ(list.ItemIndex(), -1);
  EXPECT_EQ(list.Text(), "");
  // Case counts, so B doesn't find b, and the result tells the caller that nothing was selected.
  EXPECT_FALSE(list.SelectText("B"));
  EXPECT_EQ(list.ItemIndex(), -1);
  EXPECT_TRUE(list.SelectText("c"));
  // Read right before Clear(), so the comparison covers that one change and not the selections
  // made earlier.
  const unsigned revision = list.Revision();
  list.Clear();
  EXPECT_GT(list.Revision(), revision);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Text(), "");
  // A default that isn't in its own list is a programming error, and the exception brings it out
  // at the first fill instead of leaving the combo without a selection.
  EXPECT_THROW(list.Fill({"x", "y"}, "z"), std::logic_error);
}

TEST(PickListModel, AssignedListNeverReusesARevision) {
  // A window remembers the revision it last copied; a list assigned over it must not match it.
  PickList shown({"a"}, 0);
  PickList other = shown;
  // Gives the copy a different selection, which a window has to pick up once the copy is assigned
  // back.
  other.SetItemIndex(-1);
  const unsigned synced = shown.Revision();
  // Taking over the other list's revision as it is could give back a number the window has already
  // seen, so the assignment has to give shown a new one.
  shown = other;
  EXPECT_NE(shown.Revision(), synced);
  const unsigned after_copy = shown.Revision();
  // A newly made list has no changes behind it, so copying its revision could let the number fall
  // back to an earlier one. The check asks for a higher value and not just a different one.
  shown = PickList({"a"}, 0);
  EXPECT_GT(shown.Revision(), after_copy);
  EXPECT_EQ(shown.Text(), "a");
}

}  // namespace
}  // namespace tessivane::profiles
