// Target presets: everything a standard disc or tape format needs, set in one step through the
// ordinary option handlers (so their checks apply).
#include <cmath>

#include "engine/CustomFFmpeg.h"
#include "engine/EngineText.h"

namespace tessivane {

namespace {

enum class Norm { Pal, Ntsc, Film };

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
    for (int i = 0; !decided && i < InputFileCount; ++i) {
      const AVFormatContext* ic = InputFiles[i].get();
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

  const bool pal = norm == Norm::Pal;
  const char* const rate = pal ? "25" : norm == Norm::Ntsc ? "30000/1001" : "24000/1001";

  if (type == "vcd") {
    SetVideoCodec("mpeg1video");
    SetAudioCodec("mp2");
    SetOutputFormat("vcd");
    SetFrameSize(pal ? "352x288" : "352x240");
    SetFrameRate(rate);
    SetGenericOption("gop", pal ? "15" : "18");
    SetGenericOption("b", "1150000");
    SetGenericOption("maxrate", "1150000");
    SetGenericOption("minrate", "1150000");
    SetGenericOption("bufsize", "327680");
    SetGenericOption("ab", "224000");
    SetAudioSampleRate(44100);
    SetAudioChannels(2);
    SetGenericOption("packetsize", "2324");
    SetGenericOption("muxrate", "1411200");
    muxpreload = 0.44f;
    if (aspect == 0.0f) SetAspect("4:3");
  } else if (type == "svcd") {
    SetVideoCodec("mpeg2video");
    SetAudioCodec("mp2");
    SetOutputFormat("svcd");
    SetFrameSize(pal ? "480x576" : "480x480");
    SetFrameRate(rate);
    SetGenericOption("gop", pal ? "15" : "18");
    SetGenericOption("b", "2040000");
    SetGenericOption("maxrate", "2516000");
    SetGenericOption("minrate", "0");
    SetGenericOption("bufsize", "1835008");
    SetGenericOption("flags", "+SCAN_OFFSET");
    SetGenericOption("ab", "224000");
    SetAudioSampleRate(44100);
    SetGenericOption("packetsize", "2324");
    if (ac == 1) SetAudioChannels(2);
    if (aspect == 0.0f) SetAspect("4:3");
  } else if (type == "dvd") {
    SetVideoCodec("mpeg2video");
    SetAudioCodec("ac3");
    SetOutputFormat("dvd");
    SetFrameSize(pal ? "720x576" : "720x480");
    SetFrameRate(rate);
    SetGenericOption("gop", pal ? "15" : "18");
    SetGenericOption("b", "6000000");
    SetGenericOption("maxrate", "9000000");
    SetGenericOption("minrate", "0");
    SetGenericOption("bufsize", "1835008");
    SetGenericOption("packetsize", "2048");
    SetGenericOption("muxrate", "10080000");
    SetGenericOption("ab", "448000");
    SetAudioSampleRate(48000);
    if (ac == 1) SetAudioChannels(2);
    if (aspect == 0.0f) SetAspect("16:9");
  } else if (type == "dv" || type == "dv50") {
    SetOutputFormat("dv");
    SetFrameSize(pal ? "720x576" : "720x480");
    SetPixelFormat(type == "dv50" ? "yuv422p" : pal ? "yuv420p" : "yuv411p");
    SetFrameRate(rate);
    SetAudioSampleRate(48000);
    SetAudioChannels(2);
  } else {
    throw FFMpegException("Unknown target type");
  }
}

}  // namespace tessivane
