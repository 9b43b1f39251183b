/*
 * Decides from a stream's colour tags and side data whether its pictures are HDR, and builds the
 * filter chain that turns them into SDR. StreamToneMapText runs the whole path: the transfer tag
 * gates it, the other tags and the peak light from the metadata go into ToneMapChain, and
 * FilterChainText joins the resulting steps into one string. Tags taken from a stream pass through
 * ReadTag first, so an out-of-range number becomes unspecified before the chain is chosen. Nothing
 * is kept between calls.
 */
#include "probe/ToneMap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "medialib/FFmpegHeaders.h"

namespace tessivane {

bool IsHdrTransfer(AVColorTransferCharacteristic transfer) {
  return transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67;
}

// Both values stay empty for a null stream and for side data that is absent, too short or without
// usable numbers, so a set value means the stream declared something.
THdrMetadata StreamHdrMetadata(const AVStream* stream) {
  THdrMetadata metadata;
  if (!stream) return metadata;
  size_t size = 0;
  if (const uint8_t* data = ff::av_stream_get_side_data(stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &size);
      data && size >= sizeof(AVMasteringDisplayMetadata)) {
    AVMasteringDisplayMetadata mastering;
    // The side data is raw bytes, so it is copied into a real struct; the size test above keeps
    // the copy from reading past a short block.
    std::memcpy(&mastering, data, sizeof mastering);
    if (mastering.has_primaries || mastering.has_luminance) metadata.Mastering = mastering;
  }
  if (const uint8_t* data = ff::av_stream_get_side_data(stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &size);
      data && size >= sizeof(AVContentLightMetadata)) {
    AVContentLightMetadata light;
    std::memcpy(&light, data, sizeof light);
    if (light.MaxCLL > 0 || light.MaxFALL > 0) metadata.Light = light;
  }
  return metadata;
}

double HdrPeakNits(const THdrMetadata& metadata, AVColorTransferCharacteristic transfer) {
  // A MaxCLL of 0 counts as not declared and falls through. A mastering peak stored as
  // 10000000/10000 then gives 1000; testing the denominator first keeps av_q2d from dividing by
  // zero.
  if (metadata.Light && metadata.Light->MaxCLL > 0) return metadata.Light->MaxCLL;
  if (metadata.Mastering && metadata.Mastering->has_luminance && metadata.Mastering->max_luminance.den > 0 &&
      av_q2d(metadata.Mastering->max_luminance) > 0)
    return av_q2d(metadata.Mastering->max_luminance);
  return transfer == AVCOL_TRC_ARIB_STD_B67 ? 1000.0 : 10000.0;
}

std::vector<TFilterStep> ToneMapChain(AVColorTransferCharacteristic transfer, AVColorPrimaries sourcePrimariesTag,
                                      AVColorSpace matrixTag, AVColorRange range, double peakNits) {
  // The library's name functions return null for a value they do not know, and a std::string must
  // not be built from null.
  const auto name = [](const char* text) { return std::string(text ? text : ""); };
  const bool hlg = transfer == AVCOL_TRC_ARIB_STD_B67;
  const AVColorPrimaries primaries = sourcePrimariesTag != AVCOL_PRI_UNSPECIFIED ? sourcePrimariesTag : AVCOL_PRI_BT2020;
  const AVColorSpace matrix = matrixTag != AVCOL_SPC_UNSPECIFIED ? matrixTag : AVCOL_SPC_BT2020_NCL;
  // A peak of 1000 cd/m2 becomes "10.0000"; one below 100 is raised to "1.0000", so the curve's
  // peak is never under SDR white.
  char peak[32];
  // The tone curve's input is in units of the 100 cd/m2 of SDR white.
  std::snprintf(peak, sizeof peak, "%.4f", std::max(1.0, peakNits / 100.0));
  const std::string sourcePrimaries = name(ff::av_color_primaries_name(primaries));
  // Each step names what it takes as well as what it makes: the pictures' own tags may be missing.
  return {
      {"zscale",
       {{"transferin", hlg ? "arib-std-b67" : "smpte2084"},
        {"primariesin", sourcePrimaries},
        {"matrixin", name(ff::av_color_space_name(matrix))},
        {"rangein", range == AVCOL_RANGE_JPEG ? "full" : "limited"},
        {"transfer", "linear"},
        {"primaries", sourcePrimaries},
        // Linear light in units of 100 cd/m2 for both (HLG's on its nominal 1000 cd/m2 display).
        {"npl", "100"}}},
      {"format", {{"pix_fmts", "gbrpf32le"}}},
      {"zscale", {{"transferin", "linear"}, {"primariesin", sourcePrimaries}, {"transfer", "linear"}, {"primaries", "bt709"}}},
      {"tonemap", {{"tonemap", "hable"}, {"desat", "2"}, {"peak", peak}}},
      {"zscale",
       {{"transferin", "linear"},
        {"primariesin", "bt709"},
        {"transfer", "bt709"},
        {"primaries", "bt709"},
        {"matrix", "bt709"},
        {"range", "limited"}}},
      {"format", {{"pix_fmts", "yuv420p"}}},
  };
}

namespace {

// A colour tag's number as stored, without loading the enum: a damaged stream may hold a number
// none of its values has, which counts as unspecified.
template <typename E>
E ReadTag(const E& field, int count, E unspecified) {
  static_assert(sizeof(E) == sizeof(int));
  int raw = 0;
  // Copied as an int because the range test must come before the value is treated as an enum;
  // count itself is already out of range.
  std::memcpy(&raw, &field, sizeof raw);
  return raw >= 0 && raw < count ? static_cast<E>(raw) : unspecified;
}

AVColorTransferCharacteristic StreamTransfer(const AVStream* stream) {
  return stream && stream->codecpar ? ReadTag(stream->codecpar->color_trc, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED)
                                    : AVCOL_TRC_UNSPECIFIED;
}

}  // namespace

bool StreamIsHdr(const AVStream* stream) { return IsHdrTransfer(StreamTransfer(stream)); }

std::string StreamToneMapText(const AVStream* stream) {
  const AVColorTransferCharacteristic transfer = StreamTransfer(stream);
  if (!IsHdrTransfer(transfer)) return {};
  // A null stream or codecpar reads as an unspecified transfer and has returned above, so both
  // pointers can be followed here.
  const AVCodecParameters& p = *stream->codecpar;
  return FilterChainText(ToneMapChain(transfer, ReadTag(p.color_primaries, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED),
                                      ReadTag(p.color_space, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED),
                                      ReadTag(p.color_range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED),
                                      HdrPeakNits(StreamHdrMetadata(stream), transfer)));
}

std::string FilterChainText(const std::vector<TFilterStep>& steps) {
  std::string text;
  for (const TFilterStep& step : steps) {
    if (!text.empty()) text += ",";
    text += step.Name;
    // The first option follows "=", later ones ":", giving
    // "tonemap=tonemap=hable:desat=2:peak=10.0000". Values go in unescaped, so they must not hold
    // these separators or a comma.
    for (std::size_t i = 0; i < step.Options.size(); ++i)
      text += (i == 0 ? "=" : ":") + step.Options[i].first + "=" + step.Options[i].second;
  }
  return text;
}

}  // namespace tessivane
