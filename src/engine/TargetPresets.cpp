// Target presets: everything a standard disc or tape format needs, set in one step. A preset is
// data: the options it gives, in order, with a value per norm; each goes through the option
// table's row of that name (so its checks apply), or to the libraries' options when no row has it.
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "engine/CustomFFmpeg.h"
#include "engine/EngineText.h"

namespace tessivane {

namespace {

enum class Norm { Pal, Ntsc, Film };

// A value for each norm: PAL, NTSC, FILM.
using TNormValues = std::array<const char*, 3>;
constexpr TNormValues All(const char* value) { return {value, value, value}; }
constexpr TNormValues PalOr(const char* pal, const char* ntscAndFilm) { return {pal, ntscAndFilm, ntscAndFilm}; }
constexpr TNormValues kNormRates = {"25", "30000/1001", "24000/1001"};

enum class TStepWhen {
  Always,
  AspectUnset,  // only while no aspect is set
  Mono,         // only while the audio is set to one channel
};

struct TPresetStep {
  const char* Option;  // a row of the option table (steps included), else a libraries' option
  TNormValues Values;
  TStepWhen When = TStepWhen::Always;
};

struct TTargetPreset {
  const char* Type;
  std::vector<TPresetStep> Steps;
};

const std::vector<TTargetPreset> kTargetPresets = {
    {"vcd",
     {{"vcodec", All("mpeg1video")},
      {"acodec", All("mp2")},
      {"output format", All("vcd")},
      {"s", PalOr("352x288", "352x240")},
      {"r", kNormRates},
      {"gop", PalOr("15", "18")},
      {"b", All("1150000")},
      {"maxrate", All("1150000")},
      {"minrate", All("1150000")},
      {"bufsize", All("327680")},
      {"ab", All("224000")},
      {"ar", All("44100")},
      {"ac", All("2")},
      {"packetsize", All("2324")},
      {"muxrate", All("1411200")},
      {"muxpreload", All("0.44")},
      {"aspect", All("4:3"), TStepWhen::AspectUnset}}},
    {"svcd",
     {{"vcodec", All("mpeg2video")},
      {"acodec", All("mp2")},
      {"output format", All("svcd")},
      {"s", PalOr("480x576", "480x480")},
      {"r", kNormRates},
      {"gop", PalOr("15", "18")},
      {"b", All("2040000")},
      {"maxrate", All("2516000")},
      {"minrate", All("0")},
      {"bufsize", All("1835008")},
      {"flags", All("+SCAN_OFFSET")},
      {"ab", All("224000")},
      {"ar", All("44100")},
      {"packetsize", All("2324")},
      {"ac", All("2"), TStepWhen::Mono},
      {"aspect", All("4:3"), TStepWhen::AspectUnset}}},
    {"dvd",
     {{"vcodec", All("mpeg2video")},
      {"acodec", All("ac3")},
      {"output format", All("dvd")},
      {"s", PalOr("720x576", "720x480")},
      {"r", kNormRates},
      {"gop", PalOr("15", "18")},
      {"b", All("6000000")},
      {"maxrate", All("9000000")},
      {"minrate", All("0")},
      {"bufsize", All("1835008")},
      {"packetsize", All("2048")},
      {"muxrate", All("10080000")},
      {"ab", All("448000")},
      {"ar", All("48000")},
      {"ac", All("2"), TStepWhen::Mono},
      {"aspect", All("16:9"), TStepWhen::AspectUnset}}},
    {"dv",
     {{"output format", All("dv")},
      {"s", PalOr("720x576", "720x480")},
      {"pix_fmt", PalOr("yuv420p", "yuv411p")},
      {"r", kNormRates},
      {"ar", All("48000")},
      {"ac", All("2")}}},
    {"dv50",
     {{"output format", All("dv")},
      {"s", PalOr("720x576", "720x480")},
      {"pix_fmt", All("yuv422p")},
      {"r", kNormRates},
      {"ar", All("48000")},
      {"ac", All("2")}}},
};

double CNotationDecimal(const char* text) {
  double value = 0;
  std::from_chars(text, text + std::char_traits<char>::length(text), value);
  return value;
}

// Frame rate in thousandths of a frame per second, rounded.
int64_t MilliRate(AVRational rate) {
  if (rate.den == 0) return 0;
  return static_cast<int64_t>(std::nearbyint(static_cast<double>(rate.num) * 1000.0 / rate.den));
}

bool NormFromRate(int64_t milliRate, Norm& norm) {
  if (milliRate == 23976 || milliRate == 29970) {
    norm = Norm::Ntsc;
    return true;
  }
  if (milliRate == 25000) {
    norm = Norm::Pal;
    return true;
  }
  return false;
}

}  // namespace

void TCustomFFmpeg::ApplyTarget(const std::string& type, const std::string& normText, const std::string& fallbackNorm) {
  Norm norm = Norm::Pal;
  if (normText == "pal") {
    norm = Norm::Pal;
  } else if (normText == "ntsc") {
    norm = Norm::Ntsc;
  } else if (normText == "film") {
    norm = Norm::Film;
  } else {
    if (r.den == 0) throw FFMpegException("frame_rate is invalid.");
    bool decided = NormFromRate(MilliRate(r), norm);
    for (int i = 0; !decided && i < Files.InputFileCount; ++i) {
      const AVFormatContext* ic = Files.InputFiles[i].get();
      for (unsigned s = 0; ic && !decided && s < ic->nb_streams; ++s) {
        const AVStream* st = ic->streams[s];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        const AVRational rate = st->avg_frame_rate.den != 0 ? st->avg_frame_rate : st->r_frame_rate;
        decided = NormFromRate(MilliRate(rate), norm);
      }
    }
    if (!decided) norm = fallbackNorm == "film" ? Norm::Film : fallbackNorm == "ntsc" ? Norm::Ntsc : Norm::Pal;
    if (v > 0) LogInfo(FormatText("Assuming %s for target.", norm == Norm::Pal ? "PAL" : "NTSC"));
  }

  const TTargetPreset* preset = nullptr;
  for (const TTargetPreset& candidate : kTargetPresets)
    if (type == candidate.Type) preset = &candidate;
  if (!preset) throw FFMpegException("Unknown target type");
  for (const TPresetStep& step : preset->Steps) {
    if (step.When == TStepWhen::AspectUnset && aspect != 0.0f) continue;
    if (step.When == TStepWhen::Mono && ac != 1) continue;
    const char* const value = step.Values[static_cast<int>(norm)];
    const TOptionRow* row = FindOptionRow(step.Option, true);
    if (!row) {
      SetGenericOption(step.Option, value);
    } else if (row->Kind == TValueKind::Decimal) {
      // Written here in C notation, whatever the process's decimal separator.
      SetRowDecimal(step.Option, CNotationDecimal(value));
    } else {
      SetRowText(step.Option, value);
    }
  }
}

}  // namespace tessivane
