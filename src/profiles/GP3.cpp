/*
 * Fills the lists for small mobile outputs and leaves the job options to FillMobileOptions, which
 * always makes them mono.
 */
#include "profiles/JobBuilders.h"
#include "profiles/ProfileModules.h"

namespace tessivane::profiles::GP3 {

using namespace filler;

// 3GP and 3G2: small mobile sizes, AMR audio at 8 kHz, mono.
void FillSettings(SettingsCombos& c) {
  Fill(c.ComboVideoCodec, {"MPEG4", "H263", "H264"}, "MPEG4");
  Fill(c.ComboVideoSize, MobileVideoSizes, "176 x 144 (QCIF)");
  Fill(c.ComboVideoBitrate, MobileVideoBitrates, "128 Kbps");
  Fill(c.ComboVideoFramerate, MobileFrameRates, "Auto");
  Fill(c.ComboAudioCodec, {"amr_nb", "mpeg4aac"}, "amr_nb");
  Fill(c.ComboAudioBitrate, AmrAudioBitrates, "7400 bps");
  // Just the part before the first blank is used, so this gives 8000 whatever unit follows.
  Fill(c.ComboSamplingRate, MobileSampleRates, "8000  bps");
  Select(c.ComboAudioChannels, "Mono");
}

// The output type is not needed here, so both 3GP and 3G2 get the same treatment.
void BuildOptions(const SettingsCombos& combos, std::string_view, TOutputOptions& options) {
  FillMobileOptions(combos, options);
}

}  // namespace tessivane::profiles::GP3
