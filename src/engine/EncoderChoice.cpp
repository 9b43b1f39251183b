// What each encoder accepts, decided in one place when its output stream is created: the frame
// rate, pixel format and picture size of a video encoder, the sample format, rate and channel
// layout of an audio encoder. The run works with the result (the stream's codec context).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "engine/StreamSetup.h"
#include "probe/MediaChecks.h"

namespace tessivane {

// Works on the absolute difference in frames per second, found with exact fractions. The list ends
// at an entry whose denominator is 0, so a null or empty list hands the request back unchanged. Of
// two equally near rates the earlier one wins, because only a strictly smaller error replaces it.
AVRational ClosestSupportedRate(AVRational requested, const AVRational* supported) {
  if (!supported || supported->den == 0) return requested;
  AVRational best = *supported;
  AVRational bestError{INT32_MAX, 1};
  for (const AVRational* p = supported; p->den != 0; ++p) {
    AVRational error = ff::av_sub_q(requested, *p);
    if (error.num < 0) error.num = -error.num;
    if (av_cmp_q(error, bestError) < 0) {
      bestError = error;
      best = *p;
    }
  }
  return best;
}

// The steps run from strict to free: a request without a positive value becomes 25 fps, a very
// slow one is multiplied up, and then an encoder with a rate list decides alone. Only without a
// list do the standard rates and, after them, the simplest close fraction apply.
AVRational NegotiateFrameRate(AVRational requested, const AVRational* supported) {
  if (requested.num <= 0 || requested.den <= 0) requested = AVRational{25, 1};
  if (IsUsableFrameRate(requested) && av_q2d(requested) < kMinEncodedFrameRate) {
    // A slide show's rate: its smallest whole multiple from 1 fps on (the run holds each
    // picture for that many frames). A rate below the usable range stays, and is refused.
    const int64_t times = (static_cast<int64_t>(requested.den) + requested.num - 1) / requested.num;
    // For 2/5 fps, times is (5 + 2 - 1) / 2 = 3, giving 6/5 fps. The product is formed in 64 bits,
    // so a large numerator cannot overflow before it is reduced.
    ff::av_reduce(&requested.num, &requested.den, requested.num * times, requested.den, INT32_MAX);
  }
  if (supported && supported->den != 0) return ClosestSupportedRate(requested, supported);
  static constexpr AVRational kStandard[] = {{24000, 1001}, {24, 1}, {25, 1},       {30000, 1001},
                                             {30, 1},       {50, 1}, {60000, 1001}, {60, 1}};
  const double wanted = av_q2d(requested);
  const AVRational* nearest = nullptr;
  for (const AVRational& rate : kStandard) {
    const double error = std::fabs(av_q2d(rate) - wanted) / av_q2d(rate);
    // Within 0.5 % both 24000/1001 and 24 match a request of 23.976, so the smaller relative error
    // has to decide. 15 fps matches none and goes on to the fraction search.
    if (error <= 0.005 && (!nearest || error < std::fabs(av_q2d(*nearest) - wanted) / av_q2d(*nearest)))
      nearest = &rate;
  }
  if (nearest) return *nearest;
  // The simplest fraction within 0.05 % (15.0003 fps is 15 fps), at the latest the closest one
  // whose terms fit.
  AVRational reduced{0, 1};
  // The limit bounds numerator and denominator alike, so 15.0003 fps fails at 1, 2, 4 and 8 and
  // becomes 15/1 at 16. Capping the doubling at 65535 guarantees that the loop ends.
  for (int64_t limit = 1;; limit = std::min<int64_t>(limit * 2, 65535)) {
    ff::av_reduce(&reduced.num, &reduced.den, requested.num, requested.den, limit);
    if (limit == 65535 ||
        (reduced.num > 0 && reduced.den > 0 && std::fabs(av_q2d(reduced) - wanted) <= 0.0005 * wanted))
      break;
  }
  return reduced.num > 0 && reduced.den > 0 ? reduced : AVRational{25, 1};
}

// The returned format no longer tells full range from limited, so a caller that needs the range
// must take it from `full`, which may be null. A format without a pair comes back as it is, with
// `full` false.
AVPixelFormat RangeTwin(AVPixelFormat format, bool* full) {
  static constexpr std::pair<AVPixelFormat, AVPixelFormat> kTwins[] = {{AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P},
                                                                       {AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV422P},
                                                                       {AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUV444P},
                                                                       {AV_PIX_FMT_YUVJ440P, AV_PIX_FMT_YUV440P},
                                                                       {AV_PIX_FMT_YUVJ411P, AV_PIX_FMT_YUV411P}};
  for (const auto& [jpeg, limited] : kTwins) {
    if (format != jpeg) continue;
    if (full) *full = true;
    return limited;
  }
  if (full) *full = false;
  return format;
}

AVPixelFormat NegotiatePixelFormat(AVPixelFormat source, const AVPixelFormat* supported) {
  if (!supported || *supported == AV_PIX_FMT_NONE) return source == AV_PIX_FMT_NONE ? AV_PIX_FMT_YUV420P : source;
  const auto takes = [supported](AVPixelFormat format) {
    for (const AVPixelFormat* p = supported; *p != AV_PIX_FMT_NONE; ++p)
      if (*p == format) return true;
    return false;
  };
  // Comes before any look at the source, so a 4:4:4 source is also reduced to 4:2:0 when the
  // encoder lists it.
  if (takes(AV_PIX_FMT_YUV420P)) return AV_PIX_FMT_YUV420P;
  if (source == AV_PIX_FMT_NONE) return supported[0];
  const AVPixelFormat twin = RangeTwin(source, nullptr);
  // A full-range source is not returned here even when listed: for YUVJ422P the twin differs, and
  // the next test prefers YUV422P.
  if (twin == source && takes(source)) return source;
  if (takes(twin)) return twin;
  AVPixelFormat best = supported[0];
  for (const AVPixelFormat* p = supported + 1; *p != AV_PIX_FMT_NONE; ++p)
    best = ff::av_find_best_pix_fmt_of_2(best, *p, twin, 0, nullptr);
  return best;
}

// H.263 gets the fixed size with the smallest sum of width and height differences: 640x480 becomes
// 704x576 (64 + 96 = 160) rather than 352x288 (288 + 192 = 480). Other codecs are rounded down to
// whole chroma samples, so 853x481 in 4:2:0 becomes 852x480, but never below one step.
void NegotiatePictureSize(AVCodecID codec, AVPixelFormat format, int* width, int* height) {
  if (*width <= 0 || *height <= 0) return;
  if (codec == AV_CODEC_ID_H263) {
    static constexpr std::pair<int, int> kSizes[] = {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
    const std::pair<int, int>* best = &kSizes[0];
    for (const auto& size : kSizes)
      if (std::abs(size.first - *width) + std::abs(size.second - *height) <
          std::abs(best->first - *width) + std::abs(best->second - *height))
        best = &size;
    *width = best->first;
    *height = best->second;
    return;
  }
  int stepW = 1, stepH = 1;
  if (const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(format)) {
    stepW = 1 << desc->log2_chroma_w;
    stepH = 1 << desc->log2_chroma_h;
  }
  if (codec == AV_CODEC_ID_H263P) stepW = std::max(stepW, 4);
  *width = std::max(stepW, *width / stepW * stepW);
  *height = std::max(stepH, *height / stepH * stepH);
}

TPictureLimit PlayerPictureLimit(AVCodecID codec) {
  static constexpr std::pair<AVCodecID, TPictureLimit> kLimits[] = {
      {AV_CODEC_ID_MPEG4, {1920, 1080}},      {AV_CODEC_ID_MSMPEG4V2, {1920, 1080}},
      {AV_CODEC_ID_MSMPEG4V3, {1920, 1080}},  {AV_CODEC_ID_WMV1, {1920, 1080}},
      {AV_CODEC_ID_WMV2, {1920, 1080}},       {AV_CODEC_ID_H264, {4096, 2304}},
      {AV_CODEC_ID_H263P, {2048, 1152}},      {AV_CODEC_ID_MPEG2VIDEO, {1920, 1152}},
      {AV_CODEC_ID_MPEG1VIDEO, {4095, 4095}},
  };
  for (const auto& [id, limit] : kLimits)
    if (id == codec) return limit;
  return {};
}

// Runs the real fitting on copies, so the answer agrees with what FitPictureSize would do,
// rounding included.
bool BeyondPlayerLimit(AVCodecID codec, int width, int height) {
  int w = width, h = height;
  FitPictureSize(PlayerPictureLimit(codec), &w, &h);
  return w != width || h != height;
}

// The limit is compared by long and short side, so 1080x1920 passes a 1920x1080 limit just as
// 1920x1080 does. A limit side of 0 or less means no limit. The result can be odd (1998x1080
// becomes 1920x1037); aligning it to the chroma is NegotiatePictureSize's work.
void FitPictureSize(TPictureLimit limit, int* width, int* height) {
  if (limit.LongSide <= 0 || limit.ShortSide <= 0 || *width <= 0 || *height <= 0) return;
  const int longSide = std::max(*width, *height), shortSide = std::min(*width, *height);
  const double scale = std::min(static_cast<double>(limit.LongSide) / longSide,
                                static_cast<double>(limit.ShortSide) / shortSide);
  if (scale >= 1.0) return;
  // Rounded down, but the side that meets the limit meets it exactly.
  *width = std::max(1, static_cast<int>(*width * scale + 1e-6));
  *height = std::max(1, static_cast<int>(*height * scale + 1e-6));
}

// Changes `ctx` in place, so its wanted format, rate and layout must be set beforehand. `choice`
// may be null; otherwise it receives the asked and the resulting values.
void NegotiateSoundFormat(AVCodecContext* ctx, const AVCodec* codec, TSoundChoice* choice) {
  TSoundChoice made;
  made.AskedRate = made.SampleRate = ctx->sample_rate;
  made.AskedChannels = made.Channels = ctx->ch_layout.nb_channels > 0 ? ctx->ch_layout.nb_channels : 2;
  // Stored early so that the return for a null codec still leaves `choice` filled.
  if (choice) *choice = made;
  if (!codec) return;
  if (codec->sample_fmts) {
    bool supported = false;
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
      supported = supported || *f == ctx->sample_fmt;
    if (!supported) ctx->sample_fmt = codec->sample_fmts[0];
  } else if (ctx->sample_fmt == AV_SAMPLE_FMT_NONE) {
    ctx->sample_fmt = AV_SAMPLE_FMT_S16;
  }
  if (codec->supported_samplerates) {
    int best = codec->supported_samplerates[0];
    for (const int* rate = codec->supported_samplerates; *rate; ++rate)
      if (std::abs(*rate - ctx->sample_rate) < std::abs(best - ctx->sample_rate)) best = *rate;
    made.RateMoved = best != ctx->sample_rate;
    ctx->sample_rate = best;
  } else if (ctx->codec_id == AV_CODEC_ID_AMR_NB) {
    // The AMR-NB encoder lists no rates but opens only at 8000 Hz.
    ctx->sample_rate = 8000;
  }
  // Read before the layout is reset below, which clears the count. An unset layout counts as
  // stereo.
  const int channels = ctx->ch_layout.nb_channels > 0 ? ctx->ch_layout.nb_channels : 2;
  if (ctx->ch_layout.order != AV_CHANNEL_ORDER_NATIVE || ctx->ch_layout.nb_channels != channels) {
    ff::av_channel_layout_uninit(&ctx->ch_layout);
    ff::av_channel_layout_default(&ctx->ch_layout, channels);
  }
  if (codec->ch_layouts) {
    // The encoder's own layout of that many channels (AAC orders 5.1 and 7.1 its own way); else
    // its largest one below the count (6 channels into MP3 give stereo, not mono), else its
    // smallest.
    const auto rank = [&](const AVChannelLayout* l) {
      // The lowest rank wins: -1 for the identical layout, 0 for the same count, then the number
      // of channels lost. The 1000 puts larger layouts last: mono offered only stereo and 5.1
      // ranks them 1001 and 1005 and gets stereo.
      if (l->nb_channels == channels) return ff::av_channel_layout_compare(l, &ctx->ch_layout) == 0 ? -1 : 0;
      return l->nb_channels < channels ? channels - l->nb_channels : 1000 + l->nb_channels - channels;
    };
    const AVChannelLayout* chosen = nullptr;
    for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l)
      if (!chosen || rank(l) < rank(chosen)) chosen = l;
    if (chosen && ff::av_channel_layout_compare(chosen, &ctx->ch_layout) != 0) {
      ff::av_channel_layout_uninit(&ctx->ch_layout);
      ff::av_channel_layout_copy(&ctx->ch_layout, chosen);
    }
  }
  // Has to follow the rate choice, since one tick is one sample at the final rate.
  ctx->time_base = AVRational{1, ctx->sample_rate};
  made.SampleRate = ctx->sample_rate;
  made.Channels = ctx->ch_layout.nb_channels;
  if (choice) *choice = made;
}

}  // namespace tessivane
