// The settings rows: for every profile, what its filler does to each settings combo. One row per
// profile module and variant, grouped by module, each naming the catalogue entries (ProfileIndex)
// it serves; an entry no row names is a reserved slot.
#include <array>
#include <string_view>

#include "profiles/ProfileTable.h"
#include "profiles/SharedLists.h"

namespace tessivane::profiles {

namespace {

using Kind = ComboStep::Kind;

// The short lists only one or two profiles use.
constexpr std::array<std::string_view, 2> kMpeg4H264{"MPEG4", "H264"};
// Codecs of the BlackBerry "3GP" row: kMobileCodecs without H264. Both rows start on MPEG4.
constexpr std::array<std::string_view, 2> kMpeg4H263{"MPEG4", "H263"};
// Used by the GP3 row with MPEG4 selected. The order written here becomes the order in the
// PickList, because Assign copies the items front to back.
constexpr std::array<std::string_view, 3> kMobileCodecs{"MPEG4", "H263", "H264"};
// The spelling is part of the data: this list has "XVid" while kPspCodecs has "XVID".
// PickList::IndexOf compares exactly, so a default of "XVID" on this list would end in
// std::logic_error.
constexpr std::array<std::string_view, 3> kMp4Codecs{"MPEG4", "H264", "XVid"};
// Shared by the three PSP rows, which all select MPEG4. They differ in the fixed bit rate (768,
// 512 or 216 Kbps), and the last also in its default size.
constexpr std::array<std::string_view, 3> kPspCodecs{"MPEG4", "H264", "XVID"};
// For the "RM" row, which starts on RV10; the "RA" row is audio only and leaves its video codec
// combo empty.
constexpr std::array<std::string_view, 2> kRealCodecs{"RV10", "RV20"};
// Serves GP3 and the BlackBerry "3GP" row, both with amr_nb selected. Their bit rate cells take
// AmrAudioBitrates, whose defaults are written in bps ("7400 bps" and "4750 bps"), not in Kbps.
constexpr std::array<std::string_view, 2> kAmrAac{"amr_nb", "mpeg4aac"};
// Serves the "normal" and "uncompress" AVI rows, both starting on pcm_s16le. The "divx" and "xvid"
// rows bypass it with One("mp3"), so those two offer no other audio codec.
constexpr std::array<std::string_view, 4> kAviAudioCodecs{"pcm_s16le", "mp3", "mp2", "ac3"};
// The same two codecs as kAc3Mp2 in the other order. The order decides the item index: mp2, the
// default of the "mpeg2" row, is item 0 here but item 1 in the DVD list.
constexpr std::array<std::string_view, 2> kMp2Ac3{"mp2", "ac3"};
// The DVD order, with the default ac3 first. Using kMp2Ac3 instead would still select ac3, since a
// default is found by its text, but at index 1 and second in the list.
constexpr std::array<std::string_view, 2> kAc3Mp2{"ac3", "mp2"};
// Shared by both Archos rows, Zen and iRiver, each starting on mp3, so an edit here changes all
// four profiles.
constexpr std::array<std::string_view, 2> kMp3Mp2{"mp3", "mp2"};
// Used by the BlackBerry "AVI" row, which offers two of the four codecs in kAviAudioCodecs and
// starts on mp3 instead of pcm_s16le.
constexpr std::array<std::string_view, 2> kMp3Pcm{"mp3", "pcm_s16le"};

// The cells of a row: a list with its default, a list of one item, nothing, kept, a selection.
template <std::size_t N>
constexpr ComboStep L(const std::array<std::string_view, N>& items, std::string_view selected) {
  // N is deduced from the list, so arrays of different lengths all yield the same ComboStep type
  // and can sit side by side in a row. Nothing here checks that `selected` is in `items`: that
  // happens when FillProfileSettings hands the cell to PickList::Fill, which throws
  // std::logic_error on a mismatch. The match is exact down to the spaces, so the ZUNE size "320 x
  // 240 " with its trailing blank and the RealMedia rate "384  Kbps" with two blanks must be
  // spelled as in their lists.
  return {Kind::Fill, items, selected};
}
// The item list stays empty because FillProfileSettings builds the one-item list from `item`
// itself and then selects that same text, so the default check cannot fail. One("29.97 fps") in a
// ZUNE row, for example, leaves a combo with Count() 1 and ItemIndex() 0. It replaces whatever the
// combo held before, unlike a Select cell, which needs the item to be there already. To offer a
// second choice, turn the cell into an L with an array.
constexpr ComboStep One(std::string_view item) { return {Kind::Single, {}, item}; }
// Clears the combo: no items, ItemIndex() -1 and an empty Text(). The audio-only rows use it for
// the four video cells, so that switching from MP4 to MP3 leaves no video codec, size or rate in
// the combos. Keep would not do there, since the earlier profile's video values would remain.
constexpr ComboStep None{Kind::Empty};
// Leaves the combo exactly as it is: items, selection and revision. The outcome therefore depends
// on what was chosen before: going straight from GP3, which selects Mono, to DVD keeps Mono, while
// going from MP4 to DVD keeps Stereo. GP3 keeps just the aspect; the other rows that use Keep have
// it in both the channel and the aspect cell. The cell has to be written out because cells are
// matched to combos by position: without the channel cell, the aspect cell would land on the
// channel combo.
constexpr ComboStep Keep{Kind::Kept};
// Picks an item the combo already holds, so the list part of the step is empty and the combo's own
// items stay. FillProfileSettings passes the text to PickList::SelectText, which does not throw on
// a miss: if no item is spelled exactly "Stereo", the combo ends with nothing selected. The
// channel combo must therefore have its items before a profile is applied. In every row with this
// cell the aspect cell is Original, so both choices are reset together.
constexpr ComboStep Stereo{Kind::Select, {}, "Stereo"};
// GP3 is the one row that uses it. The BlackBerry "3GP" row has Keep in this place, so its channel
// combo can still show "Stereo" after the row is applied.
constexpr ComboStep Mono{Kind::Select, {}, "Mono"};
// Fills the ninth and last cell, the aspect. As with Stereo, the item has to be in the combo
// beforehand and the items are not touched. Do not confuse it with "Original Video Size", which is
// an item of a size list and is set through L.
constexpr ComboStep Original{Kind::Select, {}, "Original"};

// A row: module and variant, the catalogue entries, then the cells in the order video codec, size,
// bit rate, frame rate; audio codec, bit rate, sample rate, channels, aspect.
constexpr ProfileSettings kProfileSettings[] = {
    {{"GP3", ""},
     {0, 1},
     {L(kMobileCodecs, "MPEG4"), L(MobileVideoSizes, "176 x 144 (QCIF)"), L(MobileVideoBitrates, "128 Kbps"),
      L(MobileFrameRates, "Auto"), L(kAmrAac, "amr_nb"), L(AmrAudioBitrates, "7400 bps"),
      L(MobileSampleRates, "8000  bps"), Mono, Keep}},

    {{"AVI", "normal"},
     {22},
     {L(kMpeg4H264, "MPEG4"), L(StandardVideoSizes, "Original Video Size"), L(AviVideoBitrates, "1200 Kbps"),
      L(StandardFrameRates, "Auto"), L(kAviAudioCodecs, "pcm_s16le"), L(StandardAudioBitrates, "128 Kbps"),
      L(StandardSampleRates, "48000 Hz"), Stereo, Original}},
    {{"AVI", "divx"},
     {23},
     {One("MPEG4"), L(StandardVideoSizes, "Original Video Size"), L(AviVideoBitrates, "1200 Kbps"),
      L(StandardFrameRates, "Auto"), One("mp3"), L(StandardAudioBitrates, "128 Kbps"),
      L(StandardSampleRates, "48000 Hz"), Stereo, Original}},
    {{"AVI", "xvid"},
     {24},
     {One("XVID"), L(StandardVideoSizes, "Original Video Size"), L(AviVideoBitrates, "1200 Kbps"),
      L(StandardFrameRates, "Auto"), One("mp3"), L(StandardAudioBitrates, "128 Kbps"),
      L(StandardSampleRates, "48000 Hz"), Stereo, Original}},
    {{"AVI", "uncompress"},
     {25},
     {One("RAWVIDEO"), L(StandardVideoSizes, "Original Video Size"), L(AviVideoBitrates, "1200 Kbps"),
      L(StandardFrameRates, "Auto"), L(kAviAudioCodecs, "pcm_s16le"), L(StandardAudioBitrates, "128 Kbps"),
      L(StandardSampleRates, "48000 Hz"), Stereo, Original}},

    {{"MOV", ""},
     {26},
     {One("MPEG4"), L(StandardVideoSizes, "Original Video Size"), L(StandardVideoBitrates, "1200 Kbps"),
      L(StandardFrameRates, "Auto"), One("mpeg4aac"), L(StandardAudioBitrates, "128 Kbps"),
      L(StandardSampleRates, "44100 Hz"), Stereo, Original}},

    {{"MP4", ""},
     {27},
     {L(kMp4Codecs, "MPEG4"), L(StandardVideoSizes, "Original Video Size"), L(StandardVideoBitrates, "1200 Kbps"),
      L(StandardFrameRates, "Auto"), One("mpeg4aac"), L(StandardAudioBitrates, "128 Kbps"),
      L(StandardSampleRates, "44100 Hz"), Stereo, Original}},

    {{"WMV", ""},
     {31},
     {One("WMV2"), L(StandardVideoSizes, "320 x 240 (VGA)"), L(StandardVideoBitrates, "1200 Kbps"),
      L(StandardFrameRates, "Auto"), One("wmav2"), L(StandardAudioBitrates, "128 Kbps"),
      L(StandardSampleRates, "48000 Hz"), Stereo, Original}},

    // The variant is the one frame size offered.
    {{"iPhone", "480 x 320"},
     {18},
     {One("MPEG4"), One("480 x 320"), L(AppleVideoBitrates, "1200 Kbps"), L(StandardFrameRates, "Auto"),
      One("mpeg4aac"), L(StandardAudioBitrates, "80 Kbps"), L(StandardSampleRates, "44100 Hz"), Stereo, Original}},
    {{"iPhone", "640 x 480"},
     {19},
     {One("MPEG4"), One("640 x 480"), L(AppleVideoBitrates, "1500 Kbps"), L(StandardFrameRates, "Auto"),
      One("mpeg4aac"), L(StandardAudioBitrates, "128 Kbps"), L(StandardSampleRates, "44100 Hz"), Stereo, Original}},
    {{"iPhone", "720 x 480"},
     {20},
     {One("MPEG4"), One("720 x 480"), L(AppleVideoBitrates, "1500 Kbps"), L(StandardFrameRates, "Auto"),
      One("mpeg4aac"), L(StandardAudioBitrates, "128 Kbps"), L(StandardSampleRates, "44100 Hz"), Stereo, Original}},

    // Only "Wide Screen" resets the channel and aspect choices.
    {{"AppleiPod", "Normal"},
     {3},
     {L(kMpeg4H264, "MPEG4"), One("320 x 240"), L(AppleVideoBitrates, "512 Kbps"), L(StandardFrameRates, "Auto"),
      One("mpeg4aac"), L(StandardAudioBitrates, "64 Kbps"), L(StandardSampleRates, "44100 Hz"), Keep, Keep}},
    {{"AppleiPod", "Extra"},
     {4, 6},
     {L(kMpeg4H264, "MPEG4"), One("640 x 480"), L(AppleVideoBitrates, "1500 Kbps"), L(StandardFrameRates, "Auto"),
      One("mpeg4aac"), L(StandardAudioBitrates, "64 Kbps"), L(StandardSampleRates, "44100 Hz"), Keep, Keep}},
    {{"AppleiPod", "Wide Screen"},
     {5},
     {L(kMpeg4H264, "MPEG4"), One("720 x 406"), L(AppleVideoBitrates, "1500 Kbps"), L(StandardFrameRates, "Auto"),
      One("mpeg4aac"), L(StandardAudioBitrates, "128 Kbps"), L(StandardSampleRates, "44100 Hz"), Stereo, Original}},

    {{"AppleiPodTOUCH", "Normal"},
     {13},
     {One("MPEG4"), One("480 x 320"), L(AppleVideoBitrates, "1200 Kbps"), L(StandardFrameRates, "Auto"),
      One("mpeg4aac"), L(StandardAudioBitrates, "80 Kbps"), L(StandardSampleRates, "44100 Hz"), Keep, Keep}},
    {{"AppleiPodTOUCH", "Extra"},
     {14},
     {One("MPEG4"), One("640 x 480"), L(AppleVideoBitrates, "1500 Kbps"), L(StandardFrameRates, "Auto"),
      One("mpeg4aac"), L(StandardAudioBitrates, "80 Kbps"), L(StandardSampleRates, "44100 Hz"), Keep, Keep}},
    {{"AppleiPodTOUCH", "Wide Screen"},
     {15},
     {One("MPEG4"), One("720 x 406"), L(AppleVideoBitrates, "1500 Kbps"), L(StandardFrameRates, "Auto"),
      One("mpeg4aac"), L(StandardAudioBitrates, "128 Kbps"), L(StandardSampleRates, "44100 Hz"), Stereo, Original}},

    {{"AppleTV", "Good"},
     {10, 12},
     {One("MPEG4"), One("640 x 480"), L(AppleVideoBitrates, "1500 Kbps"), L(StandardFrameRates, "Auto"),
      One("mpeg4aac"), L(StandardAudioBitrates, "128 Kbps"), L(StandardSampleRates, "44100 Hz"), Stereo, Original}},
    {{"AppleTV", "Normal"},
     {11},
     {One("MPEG4"), One("640 x 480"), L(AppleVideoBitrates, "1200 Kbps"), L(StandardFrameRates, "Auto"),
      One("mpeg4aac"), L(StandardAudioBitrates, "96 Kbps"), L(StandardSampleRates, "44100 Hz"), Stereo, Original}},

    // The variant is the one frame size offered.
    {{"AppleTVh264", "320 x 240"},
     {7},
     {One("H264"), One("320 x 240"), L(H264VideoBitrates, "1200 Kbps"), L(StandardFrameRates, "29.97 fps"),
      One("mpeg4aac"), L(StandardAudioBitrates, "64 Kbps"), L(StandardSampleRates, "48000 Hz"), Stereo, Original}},
    {{"AppleTVh264", "640 x 480"},
     {8},
     {One("H264"), One("640 x 480"), L(H264VideoBitrates, "2000 Kbps"), L(StandardFrameRates, "29.97 fps"),
      One("mpeg4aac"), L(StandardAudioBitrates, "64 Kbps"), L(StandardSampleRates, "48000 Hz"), Stereo, Original}},
    {{"AppleTVh264", "1280 x 720"},
     {9},
     {One("H264"), One("1280 x 720"), L(H264VideoBitrates, "2500 Kbps"), L(StandardFrameRates, "23.975 fps"),
      One("mpeg4aac"), L(StandardAudioBitrates, "64 Kbps"), L(StandardSampleRates, "48000 Hz"), Stereo, Original}},

    // Audio only: the four video combos are left without items.
    {{"AAC", ""},
     {37},
     {None, None, None, None, One("aac"), L(StandardAudioBitrates, "128 Kbps"), L(StandardSampleRates, "48000 Hz"),
      Stereo, Original}},

    {{"M4A", ""},
     {40},
     {None, None, None, None, One("mpeg4aac"), L(StandardAudioBitrates, "128 Kbps"), L(StandardSampleRates, "48000 Hz"),
      Stereo, Original}},

    {{"MP3", "mp3"},
     {41},
     {None, None, None, None, One("mp3"), L(StandardAudioBitrates, "192 Kbps"), L(StandardSampleRates, "48000 Hz"),
      Stereo, Original}},
    {{"MP3", "mp2"},
     {46},
     {None, None, None, None, One("mp2"), L(StandardAudioBitrates, "224 Kbps"), L(StandardSampleRates, "48000 Hz"),
      Stereo, Original}},

    {{"WAVwma", "WAV"},
     {44},
     {None, None, None, None, One("pcm_s16le"), L(StandardAudioBitrates, "128 Kbps"), L(SpacedSampleRates, "44100 Hz"),
      Stereo, Original}},
    {{"WAVwma", "WMA"},
     {45},
     {None, None, None, None, One("wmav2"), L(StandardAudioBitrates, "128 Kbps"), L(SpacedSampleRates, "48000 Hz"),
      Stereo, Original}},

    {{"AU", ""},
     {39},
     {None, None, None, None, One("pcm_s16be"), L(StandardAudioBitrates, "128 Kbps"),
      L(StandardSampleRates, "48000 Hz"), Stereo, Original}},

    {{"OGG", ""},
     {42},
     {None, None, None, None, One("vorbis"), L(StandardAudioBitrates, "160 Kbps"), L(StandardSampleRates, "48000 Hz"),
      Stereo, Original}},

    {{"MPEG", "mpeg1"},
     {28},
     {One("MPEG1VIDEO"), L(StandardVideoSizes, "320 x 240 (VGA)"), L(StandardVideoBitrates, "1600 Kbps"),
      L(StandardFrameRates, "25.0 fps"), One("mp2"), L(StandardAudioBitrates, "192 Kbps"),
      L(StandardSampleRates, "44100 Hz"), Stereo, Original}},
    {{"MPEG", "mpeg2"},
     {29},
     {One("MPEG2VIDEO"), L(StandardVideoSizes, "320 x 240 (VGA)"), L(StandardVideoBitrates, "2000 Kbps"),
      L(StandardFrameRates, "25.0 fps"), L(kMp2Ac3, "mp2"), L(StandardAudioBitrates, "192 Kbps"),
      L(StandardSampleRates, "44100 Hz"), Stereo, Original}},

    {{"ReaLMedia", "RM"},
     {30},
     {L(kRealCodecs, "RV10"), L(StandardVideoSizes, "320 x 240 (VGA)"), L(RealVideoBitrates, "384  Kbps"),
      L(StandardFrameRates, "Auto"), One("ac3"), L(StandardAudioBitrates, "128 Kbps"), L(SpacedSampleRates, "48000 Hz"),
      Stereo, Original}},
    {{"ReaLMedia", "RA"},
     {43},
     {None, None, None, None, One("ac3"), L(StandardAudioBitrates, "128 Kbps"), L(SpacedSampleRates, "48000 Hz"),
      Stereo, Original}},

    // SWF and FLV share it.
    {{"SWF", ""},
     {32, 33},
     {One("FLV"), L(StandardVideoSizes, "Original Video Size"), L(StandardVideoBitrates, "200 Kbps"),
      L(StandardFrameRates, "15.0 fps"), One("mp3"), L(StandardAudioBitrates, "64 Kbps"),
      L(FlashSampleRates, "44100 Hz"), Stereo, Original}},

    // The disc formats: one fixed bit rate; channels and aspect stay as they are.
    {{"VCD", "Video CD"},
     {34},
     {One("MPEG1VIDEO"), L(DiscVideoSizes, "352 x 240"), One("1150 Kbps"), L(DiscFrameRates, "29.97 fps [NTSC]"),
      One("mp2"), L(StandardAudioBitrates, "224 Kbps"), One("44100 Hz"), Keep, Keep}},
    {{"VCD", "Super Video CD"},
     {35},
     {One("MPEG2VIDEO"), L(DiscVideoSizes, "480 x 480"), One("2040 Kbps"), L(DiscFrameRates, "29.97 fps [NTSC]"),
      One("mp2"), L(StandardAudioBitrates, "224 Kbps"), One("44100 Hz"), Keep, Keep}},

    // The default size of the DVD profile is "704 x 576 (4CIF)".
    {{"DVD", ""},
     {36},
     {One("MPEG2VIDEO"), L(DvdVideoSizes, "704 x 576 (4CIF)"), One("6000 Kbps"), L(DiscFrameRates, "29.97 fps [NTSC]"),
      L(kAc3Mp2, "ac3"), L(StandardAudioBitrates, "224 Kbps"), L(DvdSampleRates, "48000 Hz"), Keep, Keep}},

    {{"ASF", ""},
     {38},
     {One("MSMPEG4"), L(StandardVideoSizes, "Original Video Size"), L(HighVideoBitrates, "1200 Kbps"),
      L(StandardFrameRates, "Auto"), One("mp3"), L(StandardAudioBitrates, "128 Kbps"),
      L(StandardSampleRates, "48000 Hz"), Stereo, Original}},

    {{"ZUNE", "MPEG-4"},
     {49},
     {L(kMpeg4H264, "MPEG4"), L(ZuneVideoSizes, "320 x 240 "), L(ZuneVideoBitrates, "1500 Kbps"), One("29.97 fps"),
      One("mpeg4aac"), L(StandardAudioBitrates, "128 Kbps"), L(SpacedSampleRates, "44100 Hz"), Stereo, Original}},
    {{"ZUNE", "WMV"},
     {50},
     {One("WMV2"), L(ZuneVideoSizes, "320 x 240 "), L(ZuneVideoBitrates, "1200 Kbps"), L(StandardFrameRates, "Auto"),
      One("wmav2"), L(StandardAudioBitrates, "128 Kbps"), L(SpacedSampleRates, "48000 Hz"), Stereo, Original}},
    {{"ZUNE", "MPEG-4 AVC"},
     {51},
     {One("H264"), L(ZuneVideoSizes, "320 x 240 "), L(ZuneVideoBitrates, "1500 Kbps"), One("29.97 fps"),
      One("mpeg4aac"), L(StandardAudioBitrates, "128 Kbps"), L(SpacedSampleRates, "44100 Hz"), Stereo, Original}},

    // The one video bit rate offered, and the frame size for "Small File Size".
    {{"PSP", "Good Quality"},
     {53, 54},
     {L(kPspCodecs, "MPEG4"), L(PspVideoSizes, "368 x 208"), One("768 Kbps"), L(PspFrameRates, "29.97 fps"),
      One("mpeg4aac"), L(PspAudioBitrates, "64 Kbps"), One("24000 Hz"), Stereo, Original}},
    {{"PSP", "Normal Quality"},
     {55},
     {L(kPspCodecs, "MPEG4"), L(PspVideoSizes, "368 x 208"), One("512 Kbps"), L(PspFrameRates, "29.97 fps"),
      One("mpeg4aac"), L(PspAudioBitrates, "64 Kbps"), One("24000 Hz"), Stereo, Original}},
    {{"PSP", "Small File Size"},
     {56},
     {L(kPspCodecs, "MPEG4"), L(PspVideoSizes, "160 x 112"), One("216 Kbps"), L(PspFrameRates, "29.97 fps"),
      One("mpeg4aac"), L(PspAudioBitrates, "64 Kbps"), One("24000 Hz"), Stereo, Original}},

    // "480P" serves PS3 Video and PS3 Video (480P).
    {{"PS3", "480P"},
     {58, 59},
     {One("H264"), L(Ps3VideoSizes, "720 x 480"), L(HighVideoBitrates, "1200 Kbps"), One("29.97 fps"), One("mpeg4aac"),
      L(StandardAudioBitrates, "96 Kbps"), L(SpacedSampleRates, "44100 Hz"), Stereo, Original}},
    {{"PS3", "720P"},
     {60},
     {One("H264"), One("1280 x 720"), L(HighVideoBitrates, "2000 Kbps"), One("29.97 fps"), One("mpeg4aac"),
      L(StandardAudioBitrates, "96 Kbps"), L(SpacedSampleRates, "44100 Hz"), Stereo, Original}},
    {{"PS3", "1080P"},
     {61},
     {One("H264"), One("1920 x 1072"), L(HighVideoBitrates, "2000 Kbps"), One("29.97 fps"), One("mpeg4aac"),
      L(StandardAudioBitrates, "96 Kbps"), L(SpacedSampleRates, "44100 Hz"), Stereo, Original}},

    // The portable players: channels and aspect stay as they are. The AV700, Creative Zen and iRiver
    // profiles are the AV500 one with another size (and the AV700 its own bit rates).
    {{"Archos", "AV500"},
     {63},
     {One("MPEG4"), L(PortableVideoSizes, "480 x 272"), L(StandardVideoBitrates, "1200 Kbps"),
      L(StandardFrameRates, "Auto"), L(kMp3Mp2, "mp3"), L(StandardAudioBitrates, "128 Kbps"),
      L(StandardSampleRates, "48000 Hz"), Keep, Keep}},
    {{"Archos", "AV700"},
     {64},
     {One("MPEG4"), L(PortableVideoSizes, "720 x 480"), L(ArchosVideoBitrates, "2000 Kbps"),
      L(StandardFrameRates, "Auto"), L(kMp3Mp2, "mp3"), L(StandardAudioBitrates, "128 Kbps"),
      L(StandardSampleRates, "48000 Hz"), Keep, Keep}},

    {{"Zen", ""},
     {65},
     {One("MPEG4"), L(PortableVideoSizes, "640 x 480"), L(StandardVideoBitrates, "1200 Kbps"),
      L(StandardFrameRates, "Auto"), L(kMp3Mp2, "mp3"), L(StandardAudioBitrates, "128 Kbps"),
      L(StandardSampleRates, "48000 Hz"), Keep, Keep}},

    {{"iRiver", ""},
     {66},
     {One("MPEG4"), L(PortableVideoSizes, "640 x 480"), L(StandardVideoBitrates, "1200 Kbps"),
      L(StandardFrameRates, "Auto"), L(kMp3Mp2, "mp3"), L(StandardAudioBitrates, "128 Kbps"),
      L(StandardSampleRates, "48000 Hz"), Keep, Keep}},

    // None of them touches the channel or aspect choice; the 3GP one still comes out mono because
    // the shared builder makes every 3GP output mono.
    {{"BlackBerry", "MPEG-4"},
     {67},
     {One("MPEG4"), L(BlackBerryVideoSizes, "320 x 240"), L(BlackBerryVideoBitrates, "300 Kbps"),
      L(BlackBerryFrameRates, "24 fps"), One("mpeg4aac"), L(BlackBerryAudioBitrates, "80 Kbps"),
      L(StandardSampleRates, "44100 Hz"), Keep, Keep}},
    {{"BlackBerry", "AVI"},
     {68},
     {One("H263"), One("176 x 144"), L(BlackBerryVideoBitrates, "300 Kbps"), L(BlackBerryFrameRates, "24 fps"),
      L(kMp3Pcm, "mp3"), L(BlackBerryAudioBitrates, "80 Kbps"), L(StandardSampleRates, "44100 Hz"), Keep, Keep}},
    {{"BlackBerry", "3GP"},
     {69},
     {L(kMpeg4H263, "MPEG4"), L(BlackBerryVideoSizes, "176 x 144"), L(BlackBerry3gpVideoBitrates, "120 Kbps"),
      L(BlackBerry3gpFrameRates, "15 fps"), L(kAmrAac, "amr_nb"), L(AmrAudioBitrates, "4750 bps"),
      L(AmrSampleRates, "8000  Hz"), Keep, Keep}},
    {{"BlackBerry", "AMR Audio"},
     {70},
     {None, None, None, None, One("amr_nb"), L(BlackBerryAmrAudioBitrates, "5900 bps"), L(AmrSampleRates, "8000  Hz"),
      Keep, Keep}},
};

}  // namespace

// The array has static storage, so the span, and the pointers ProfileSettingsOf takes from it,
// stay valid for the whole run. The lookup returns the first row holding an index, so naming an
// index again in a later row would have no effect; at present no index appears twice. From 0 to 70
// the rows leave out 2, 16, 17, 21, 47, 48, 52, 57 and 62, and a catalogue entry with one of those
// counts as reserved. A new module name also needs a line in kModuleBuilders, otherwise
// JobBuilderOf throws for it.
std::span<const ProfileSettings> AllProfileSettings() { return kProfileSettings; }

}  // namespace tessivane::profiles
