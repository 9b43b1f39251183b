// copy_compatible: an output stream whose source already is what its encoder would make (codec,
// size, rate, pixel format, bit-rate ceiling, sample rate and channels) and that the output
// container takes is copied instead of re-encoded.
#include <cmath>

#include "engine/ColourDescription.h"
#include "engine/CustomFFmpeg.h"

namespace tessivane {

namespace {

// Rates this close count as the same (29.97 and 30 do not).
constexpr double kRateTolerance = 0.0005;

bool SameRate(AVRational a, AVRational b) {
  if (a.num <= 0 || a.den <= 0 || b.num <= 0 || b.den <= 0) return false;
  const double x = av_q2d(a), y = av_q2d(b);
  return std::abs(x - y) <= kRateTolerance * y;
}

// The source's bit rate is within what the job allows: its maximum rate when it sets one, else its
// bit rate. A source of unknown rate, or a job without a rate (fixed quality), never fits.
bool WithinBitRate(const AVCodecParameters* in, const AVCodecContext* enc) {
  const int64_t ceiling = enc->rc_max_rate > 0 ? enc->rc_max_rate : enc->bit_rate;
  if (enc->flags & AV_CODEC_FLAG_QSCALE) return false;
  return in->bit_rate > 0 && ceiling > 0 && in->bit_rate <= ceiling;
}

}  // namespace

std::string TCustomFFmpeg::StreamMisfit(const TOutputStreamState& ost, const TInputStreamState& ist,
                                        const TOutputStreamSetup& setup) const {
  const AVCodecContext* enc = ost.Encoder;
  const AVCodecParameters* in = ist.Stream->codecpar;
  const AVOutputFormat* format = ost.File->oformat;
  if (!setup.Encoder) return "no encoder";
  if (in->codec_id != enc->codec_id || in->codec_type != enc->codec_type) return "codec";
  if (enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)) return "two passes";
  // Some muxers answer only for what they take besides their own codecs (MP3: the ID3 pictures).
  const bool ownCodec = in->codec_id == format->audio_codec || in->codec_id == format->video_codec;
  if (!ownCodec && ff::avformat_query_codec(format, in->codec_id, FF_COMPLIANCE_NORMAL) <= 0) return "container";
  // A container with global headers needs the source's (H.264 from MPEG-TS, ADTS AAC have none).
  if ((format->flags & AVFMT_GLOBALHEADER) && in->extradata_size <= 0) return "container (no global header)";
  if (!WithinBitRate(in, enc)) return "bit rate";

  if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
    // Every change a picture would go through rules a copy out.
    if (OnCustomHook || OnBeforeHook || UsingVhook || deinterlace || !HookRanges.empty()) return "picture processing";
    if (cropleft || cropright || croptop || cropbottom || padleft || padright || padtop || padbottom)
      return "crop or pad";
    if (in->width != enc->width || in->height != enc->height) return "size";
    AVPixelFormat target = enc->pix_fmt;
    if (target == AV_PIX_FMT_NONE) target = setup.Encoder->pix_fmts ? setup.Encoder->pix_fmts[0] : AV_PIX_FMT_YUV420P;
    if (in->format != target) return "pixel format";
    // A copy keeps the source's matrix and range, which this output may not tell a player.
    if (!CopyKeepsColours(in, format->name)) return "colour";
    const AVRational sourceRate =
        ist.Stream->avg_frame_rate.num > 0 ? ist.Stream->avg_frame_rate : ist.Stream->r_frame_rate;
    if (!SameRate(enc->framerate.num > 0 ? enc->framerate : av_inv_q(enc->time_base), sourceRate)) return "frame rate";
    return {};
  }
  if (enc->codec_type == AVMEDIA_TYPE_AUDIO) {
    // The window's 100 % is 255 of 256: no audible change, so it still counts as none.
    if (vol < 255 || vol > 256) return "volume";
    if (loudness) return "loudness";
    if (async > 1) return "audio sync";
    if (in->sample_rate != enc->sample_rate) return "sample rate";
    if (in->ch_layout.nb_channels != enc->ch_layout.nb_channels) return "channels";
    return {};
  }
  return "stream kind";
}

}  // namespace tessivane
