// The item lists that several profiles share. Every text is shown exactly as written here,
// double blanks and trailing blanks included: the job builders read only the number in front of
// the first blank, so the spacing matters to the user-visible text alone.
#pragma once

#include <array>
#include <string_view>

namespace tessivane::profiles {

// The declared size must match the texts: one too many does not compile, one too few leaves an
// empty item at the end. The first item is the only one here that starts with a word instead of a
// width.
inline constexpr std::array<std::string_view, 23> StandardVideoSizes{
    "Original Video Size", "128 x 96 (SQCIF)", "160 x 120 (QVGA)", "176 x 120", "176 x 144 (QCIF)", "192 x 144",
    "208 x 176",           "220 x 176",        "240 x 180",        "320 x 200", "320 x 240 (VGA)",  "352 x 240",
    "352 x 288 (CIF)",     "480 x 272",        "480 x 360",        "480 x 480", "480 x 576",        "624 x 352",
    "640 x 352",           "640 x 480",        "704 x 576 (4CIF)", "720 x 480", "720 x 576"};
// Each text is spelled as in StandardVideoSizes, suffix included, but there is no entry for
// keeping the original size.
inline constexpr std::array<std::string_view, 7> MobileVideoSizes{
    "128 x 96 (SQCIF)", "160 x 120 (QVGA)", "176 x 144 (QCIF)", "208 x 176",
    "220 x 176",        "320 x 240 (VGA)",  "352 x 288 (CIF)"};
// Both Video CD fillers share this list and differ in their default, "352 x 240" or "480 x 480";
// removing either text would leave one of them without its default.
inline constexpr std::array<std::string_view, 8> DiscVideoSizes{"128 x 96 (SQCIF)", "176 x 144 (QCIF)", "352 x 240",
                                                                "352 x 288 (CIF)",  "480 x 272",        "480 x 480",
                                                                "640 x 480",        "704 x 576 (4CIF)"};
// Starts with the eight DiscVideoSizes texts in the same order, so an index below 8 means the same
// size in both lists.
inline constexpr std::array<std::string_view, 10> DvdVideoSizes{
    "128 x 96 (SQCIF)", "176 x 144 (QCIF)", "352 x 240",        "352 x 288 (CIF)", "480 x 272",
    "480 x 480",        "640 x 480",        "704 x 576 (4CIF)", "724 x 480",       "724 x 576"};
// Not sorted by width, as 720 comes before 640. The sizes carry no suffix: "320 x 240" here is a
// different text from "320 x 240 (VGA)" in StandardVideoSizes.
inline constexpr std::array<std::string_view, 6> PortableVideoSizes{"Auto",      "160 x 120", "320 x 240",
                                                                    "480 x 272", "720 x 480", "640 x 480"};
inline constexpr std::array<std::string_view, 4> PspVideoSizes{"160 x 112", "320 x 240", "368 x 208", "480 x 272"};
inline constexpr std::array<std::string_view, 3> Ps3VideoSizes{"640 x 480", "720 x 480", "720 x 576"};
// The first text ends in a blank, and the Zune fillers pass their default with that blank. Change
// both together.
inline constexpr std::array<std::string_view, 2> ZuneVideoSizes{"320 x 240 ", "640 x 480"};
inline constexpr std::array<std::string_view, 3> BlackBerryVideoSizes{"176 x 144", "240 x 180", "320 x 240"};
inline constexpr std::array<std::string_view, 13> StandardVideoBitrates{
    "192 Kbps",  "200 Kbps",  "216 Kbps",  "384 Kbps",  "512 Kbps",  "640 Kbps", "768 Kbps",
    "1000 Kbps", "1200 Kbps", "1500 Kbps", "1600 Kbps", "2000 Kbps", "2500 Kbps"};
// StandardVideoBitrates without 1600 and 2000, so from index 10 on the two lists differ: item 10
// is 2500 here and 1600 there.
inline constexpr std::array<std::string_view, 11> AviVideoBitrates{"192 Kbps",  "200 Kbps",  "216 Kbps", "384 Kbps",
                                                                   "512 Kbps",  "640 Kbps",  "768 Kbps", "1000 Kbps",
                                                                   "1200 Kbps", "1500 Kbps", "2500 Kbps"};
// The iPhone filler takes its default from here, 1200 or 1500 depending on the frame size, so both
// must stay in the list.
inline constexpr std::array<std::string_view, 5> AppleVideoBitrates{"512 Kbps", "800 Kbps", "1200 Kbps", "1500 Kbps",
                                                                    "2500 Kbps"};
// Holds all five AppleVideoBitrates and adds 2000, 4000 and 7000.
inline constexpr std::array<std::string_view, 8> H264VideoBitrates{"512 Kbps",  "800 Kbps",  "1200 Kbps", "1500 Kbps",
                                                                   "2000 Kbps", "2500 Kbps", "4000 Kbps", "7000 Kbps"};
inline constexpr std::array<std::string_view, 6> MobileVideoBitrates{"48 Kbps",  "64 Kbps",  "96 Kbps",
                                                                     "128 Kbps", "256 Kbps", "512 Kbps"};
inline constexpr std::array<std::string_view, 5> HighVideoBitrates{"1200 Kbps", "1500 Kbps", "2000 Kbps", "2500 Kbps",
                                                                   "3000 Kbps"};
inline constexpr std::array<std::string_view, 6> ZuneVideoBitrates{"256 Kbps",  "512 Kbps",  "768 Kbps",
                                                                   "1200 Kbps", "1500 Kbps", "2000 Kbps"};
// The three-digit rates have a second blank, which makes every text nine characters long. A
// default taken from this list needs the same blanks.
inline constexpr std::array<std::string_view, 8> RealVideoBitrates{"384  Kbps", "400  Kbps", "600  Kbps", "1200 Kbps",
                                                                   "1800 Kbps", "2200 Kbps", "2600 Kbps", "3000 Kbps"};
inline constexpr std::array<std::string_view, 6> BlackBerryVideoBitrates{"80 Kbps",  "120 Kbps", "200 Kbps",
                                                                         "256 Kbps", "300 Kbps", "512 Kbps"};
// MobileVideoBitrates with 120 added, which moves 128 from index 3 to index 4.
inline constexpr std::array<std::string_view, 7> BlackBerry3gpVideoBitrates{
    "48 Kbps", "64 Kbps", "96 Kbps", "120 Kbps", "128 Kbps", "256 Kbps", "512 Kbps"};
inline constexpr std::array<std::string_view, 5> ArchosVideoBitrates{"1000 Kbps", "1200 Kbps", "1500 Kbps", "2000 Kbps",
                                                                     "2500 Kbps"};
// Rates are spelled with a decimal here, "15.0 fps", while MobileFrameRates has "15 fps". A
// default must use the spelling of the list it selects from.
inline constexpr std::array<std::string_view, 7> StandardFrameRates{"Auto",     "14.985 fps", "15.0 fps", "23.975 fps",
                                                                    "25.0 fps", "29.97 fps",  "30.0 fps"};
inline constexpr std::array<std::string_view, 4> MobileFrameRates{"Auto", "11 fps", "14.985 fps", "15 fps"};
// Has no "Auto", so a profile using it offers fixed rates only. The bracketed standard stands
// behind the first blank, where it does not affect the number that is read.
inline constexpr std::array<std::string_view, 7> DiscFrameRates{
    "23.976 fps [NTSC]", "24 fps", "25 fps [PAL]", "29.97 fps [NTSC]", "30.0 fps", "50 fps", "59.94 fps"};
inline constexpr std::array<std::string_view, 2> PspFrameRates{"14.985 fps", "29.97 fps"};
inline constexpr std::array<std::string_view, 5> BlackBerryFrameRates{"11 fps", "15 fps", "20 fps", "24 fps", "25 fps"};
// BlackBerryFrameRates with "Auto" in front, so each shared rate sits one index higher: "15 fps"
// is item 1 there and item 2 here.
inline constexpr std::array<std::string_view, 6> BlackBerry3gpFrameRates{"Auto",   "11 fps", "15 fps",
                                                                         "20 fps", "24 fps", "25 fps"};
inline constexpr std::array<std::string_view, 13> StandardAudioBitrates{
    "32 Kbps",  "40 Kbps",  "48 Kbps",  "64 Kbps",  "80 Kbps",  "96 Kbps", "112 Kbps",
    "128 Kbps", "160 Kbps", "192 Kbps", "224 Kbps", "256 Kbps", "320 Kbps"};
// These are in bits per second, unlike the Kbps lists: "12200 bps" is 12.2 Kbps. The number alone
// does not tell the unit.
inline constexpr std::array<std::string_view, 8> AmrAudioBitrates{"4750 bps", "5150 bps", "5900 bps",  "6700 bps",
                                                                  "7400 bps", "7950 bps", "10200 bps", "12200 bps"};
// AmrAudioBitrates without its lowest rate, so each index is one lower than there.
inline constexpr std::array<std::string_view, 7> BlackBerryAmrAudioBitrates{
    "5150 bps", "5900 bps", "6700 bps", "7400 bps", "7950 bps", "10200 bps", "12200 bps"};
inline constexpr std::array<std::string_view, 6> PspAudioBitrates{"32 Kbps", "48 Kbps",  "64 Kbps",
                                                                  "96 Kbps", "128 Kbps", "160 Kbps"};
// Items 1 to 6 of StandardAudioBitrates, as one unbroken run.
inline constexpr std::array<std::string_view, 6> BlackBerryAudioBitrates{"40 Kbps", "48 Kbps", "64 Kbps",
                                                                         "80 Kbps", "96 Kbps", "112 Kbps"};
inline constexpr std::array<std::string_view, 8> StandardSampleRates{"8000 Hz",  "16000 Hz", "22050 Hz", "32000 Hz",
                                                                     "44100 Hz", "48000 Hz", "54000 Hz", "96000 Hz"};
// Same rates and indexes as StandardSampleRates; only the first text differs, by its second blank.
// Defaults such as "44100 Hz" or "48000 Hz" are therefore found in either list.
inline constexpr std::array<std::string_view, 8> SpacedSampleRates{"8000  Hz", "16000 Hz", "22050 Hz", "32000 Hz",
                                                                   "44100 Hz", "48000 Hz", "54000 Hz", "96000 Hz"};
inline constexpr std::array<std::string_view, 2> AmrSampleRates{"8000  Hz", "16000 Hz"};
inline constexpr std::array<std::string_view, 2> MobileSampleRates{"8000  bps", "16000 bps"};
// 11025 Hz appears in no other list here, so the Flash filler replaces the standard rates with
// this one after the shared fill.
inline constexpr std::array<std::string_view, 3> FlashSampleRates{"11025 Hz", "22050 Hz", "44100 Hz"};
// The last four StandardSampleRates, from 44100 Hz up.
inline constexpr std::array<std::string_view, 4> DvdSampleRates{"44100 Hz", "48000 Hz", "54000 Hz", "96000 Hz"};

}  // namespace tessivane::profiles
