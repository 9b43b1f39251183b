#include "profiles/ProfileTable.h"

#include <array>

#include "profiles/ProfileModules.h"

namespace tessivane::profiles {

namespace {

// One row per catalogue entry, in catalogue order; a filler that takes a variant is bound here
// with the variant of its entry.
const std::array<ProfileBinding, kCatalogueSize> kBindings = {{
    {"GP3", GP3::FillSettings, GP3::BuildOptions},  // 0
    {"GP3", GP3::FillSettings, GP3::BuildOptions},  // 1
    {"", nullptr, nullptr},                         // 2 reserved
    {"AppleiPod", [](SettingsCombos& c) { AppleiPod::FillSettings(c, "Normal"); }, AppleiPod::BuildOptions},       // 3
    {"AppleiPod", [](SettingsCombos& c) { AppleiPod::FillSettings(c, "Extra"); }, AppleiPod::BuildOptions},        // 4
    {"AppleiPod", [](SettingsCombos& c) { AppleiPod::FillSettings(c, "Wide Screen"); }, AppleiPod::BuildOptions},  // 5
    {"AppleiPod", [](SettingsCombos& c) { AppleiPod::FillSettings(c, "Extra"); }, AppleiPod::BuildOptions},        // 6
    {"AppleTVh264", [](SettingsCombos& c) { AppleTVh264::FillSettings(c, "320 x 240"); },
     AppleTVh264::BuildOptions},  // 7
    {"AppleTVh264", [](SettingsCombos& c) { AppleTVh264::FillSettings(c, "640 x 480"); },
     AppleTVh264::BuildOptions},  // 8
    {"AppleTVh264", [](SettingsCombos& c) { AppleTVh264::FillSettings(c, "1280 x 720"); },
     AppleTVh264::BuildOptions},                                                                        // 9
    {"AppleTV", [](SettingsCombos& c) { AppleTV::FillSettings(c, "Good"); }, AppleTV::BuildOptions},    // 10
    {"AppleTV", [](SettingsCombos& c) { AppleTV::FillSettings(c, "Normal"); }, AppleTV::BuildOptions},  // 11
    {"AppleTV", [](SettingsCombos& c) { AppleTV::FillSettings(c, "Good"); }, AppleTV::BuildOptions},    // 12
    {"AppleiPodTOUCH", [](SettingsCombos& c) { AppleiPodTOUCH::FillSettings(c, "Normal"); },
     AppleiPodTOUCH::BuildOptions},  // 13
    {"AppleiPodTOUCH", [](SettingsCombos& c) { AppleiPodTOUCH::FillSettings(c, "Extra"); },
     AppleiPodTOUCH::BuildOptions},  // 14
    {"AppleiPodTOUCH", [](SettingsCombos& c) { AppleiPodTOUCH::FillSettings(c, "Wide Screen"); },
     AppleiPodTOUCH::BuildOptions},                                                                     // 15
    {"", nullptr, nullptr},                                                                             // 16 reserved
    {"", nullptr, nullptr},                                                                             // 17 reserved
    {"iPhone", [](SettingsCombos& c) { iPhone::FillSettings(c, "480 x 320"); }, iPhone::BuildOptions},  // 18
    {"iPhone", [](SettingsCombos& c) { iPhone::FillSettings(c, "640 x 480"); }, iPhone::BuildOptions},  // 19
    {"iPhone", [](SettingsCombos& c) { iPhone::FillSettings(c, "720 x 480"); }, iPhone::BuildOptions},  // 20
    {"", nullptr, nullptr},                                                                             // 21 reserved
    {"AVI", [](SettingsCombos& c) { AVI::FillSettings(c, "normal"); }, AVI::BuildOptions},              // 22
    {"AVI", [](SettingsCombos& c) { AVI::FillSettings(c, "divx"); }, AVI::BuildOptions},                // 23
    {"AVI", [](SettingsCombos& c) { AVI::FillSettings(c, "xvid"); }, AVI::BuildOptions},                // 24
    {"AVI", [](SettingsCombos& c) { AVI::FillSettings(c, "uncompress"); }, AVI::BuildOptions},          // 25
    {"MOV", MOV::FillSettings, MOV::BuildOptions},                                                      // 26
    {"MP4", MP4::FillSettings, MP4::BuildOptions},                                                      // 27
    {"MPEG", [](SettingsCombos& c) { MPEG::FillSettings(c, "mpeg1"); }, MPEG::BuildOptions},            // 28
    {"MPEG", [](SettingsCombos& c) { MPEG::FillSettings(c, "mpeg2"); }, MPEG::BuildOptions},            // 29
    {"ReaLMedia", ReaLMedia::FillVideoSettings, ReaLMedia::BuildOptions},                               // 30
    {"WMV", WMV::FillSettings, WMV::BuildOptions},                                                      // 31
    {"SWF", SWF::FillSettings, SWF::BuildOptions},                                                      // 32
    {"SWF", SWF::FillSettings, SWF::BuildOptions},                                                      // 33
    {"VCD", VCD::FillVideoCdSettings, VCD::BuildOptions},                                               // 34
    {"VCD", VCD::FillSuperVideoCdSettings, VCD::BuildOptions},                                          // 35
    {"DVD", DVD::FillSettings, DVD::BuildOptions},                                                      // 36
    {"AAC", AAC::FillSettings, AAC::BuildOptions},                                                      // 37
    {"ASF", ASF::FillSettings, ASF::BuildOptions},                                                      // 38
    {"AU", AU::FillSettings, AU::BuildOptions},                                                         // 39
    {"M4A", M4A::FillSettings, M4A::BuildOptions},                                                      // 40
    {"MP3", [](SettingsCombos& c) { MP3::FillSettings(c, "mp3"); }, MP3::BuildOptions},                 // 41
    {"OGG", OGG::FillSettings, OGG::BuildOptions},                                                      // 42
    {"ReaLMedia", ReaLMedia::FillAudioSettings, ReaLMedia::BuildOptions},                               // 43
    {"WAVwma", WAVwma::FillWavSettings, WAVwma::BuildOptions},                                          // 44
    {"WAVwma", WAVwma::FillWmaSettings, WAVwma::BuildOptions},                                          // 45
    {"MP3", [](SettingsCombos& c) { MP3::FillSettings(c, "mp2"); }, MP3::BuildOptions},                 // 46
    {"", nullptr, nullptr},                                                                             // 47 reserved
    {"", nullptr, nullptr},                                                                             // 48 reserved
    {"ZUNE", ZUNE::FillMpeg4Settings, ZUNE::BuildOptions},                                              // 49
    {"ZUNE", ZUNE::FillWmvSettings, ZUNE::BuildOptions},                                                // 50
    {"ZUNE", ZUNE::FillAvcSettings, ZUNE::BuildOptions},                                                // 51
    {"", nullptr, nullptr},                                                                             // 52 reserved
    {"PSP", [](SettingsCombos& c) { PSP::FillSettings(c, "Good Quality"); }, PSP::BuildOptions},        // 53
    {"PSP", [](SettingsCombos& c) { PSP::FillSettings(c, "Good Quality"); }, PSP::BuildOptions},        // 54
    {"PSP", [](SettingsCombos& c) { PSP::FillSettings(c, "Normal Quality"); }, PSP::BuildOptions},      // 55
    {"PSP", [](SettingsCombos& c) { PSP::FillSettings(c, "Small File Size"); }, PSP::BuildOptions},     // 56
    {"", nullptr, nullptr},                                                                             // 57 reserved
    {"PS3", PS3::Fill480pSettings, PS3::BuildOptions},                                                  // 58
    {"PS3", PS3::Fill480pSettings, PS3::BuildOptions},                                                  // 59
    {"PS3", PS3::Fill720pSettings, PS3::BuildOptions},                                                  // 60
    {"PS3", PS3::Fill1080pSettings, PS3::BuildOptions},                                                 // 61
    {"", nullptr, nullptr},                                                                             // 62 reserved
    {"Archos", Archos::FillAV500Settings, Archos::BuildOptions},                                        // 63
    {"Archos", Archos::FillAV700Settings, Archos::BuildOptions},                                        // 64
    {"Zen", Zen::FillSettings, Zen::BuildOptions},                                                      // 65
    {"iRiver", iRiver::FillSettings, iRiver::BuildOptions},                                             // 66
    {"BlackBerry", BlackBerry::FillMpeg4Settings, BlackBerry::BuildOptions},                            // 67
    {"BlackBerry", BlackBerry::FillAviSettings, BlackBerry::BuildOptions},                              // 68
    {"BlackBerry", BlackBerry::Fill3gpSettings, BlackBerry::BuildOptions},                              // 69
    {"BlackBerry", BlackBerry::FillAmrSettings, BlackBerry::BuildOptions},                              // 70
}};

}  // namespace

const ProfileBinding& ProfileBindingOf(const TheAVCodec& entry) { return kBindings.at(entry.ProfileIndex); }

bool IsReservedEntry(const TheAVCodec& entry) { return ProfileBindingOf(entry).fill == nullptr; }

std::string_view ProfileModuleName(const TheAVCodec& entry) { return ProfileBindingOf(entry).module; }

}  // namespace tessivane::profiles
