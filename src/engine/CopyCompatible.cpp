// copy_compatible: an output stream whose source already is what its encoder would make (codec,
// size, rate, pixel format, bit-rate ceiling, sample rate and channels) and that the output
// container takes is copied instead of re-encoded.
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "engine/ColourDescription.h"
#include "engine/CustomFFmpeg.h"
#include "engine/TranscodeRun.h"
#include "probe/MediaChecks.h"

namespace tessivane {

namespace {

// Rates this close count as the same (29.97 and 30 do not).
constexpr double kRateTolerance = 0.0005;

bool SameRate(AVRational a, AVRational b) {
  if (a.num <= 0 || a.den <= 0 || b.num <= 0 || b.den <= 0) return false;
  const double x = av_q2d(a), y = av_q2d(b);
  return std::abs(x - y) <= kRateTolerance * y;
}

// A frame's step may be this far from the stream's mean step and still keep its rate (a camera
// clock's jitter; 29.97 fps in a 1/600 time base steps 20 and 21 ticks).
constexpr double kStepTolerance = 0.05;
// The share of the steps that must keep it.
constexpr double kSteadyShare = 0.75;
// The container's average may be this far from the rate the first frames keep (a short clip's
// uneven last frames).
constexpr double kAverageTolerance = 0.01;
// The tenth of the frames at each end of the stream is left out of the rate: recordings start
// and stop with uneven steps.
constexpr int64_t kEndShare = 10;
// Fewer frames than this in the index tell no rate.
constexpr int kMinIndexedFrames = 8;

// The rate a video stream's timestamps keep, or {0, 0} where they keep none. Where the index
// holds every frame (MP4, MOV, AVI) it is read from their decoding times: the frames between
// the first and the last tenth over the time between them, so that the steps a recording starts
// and stops with do not count (a phone's uneven last frames move the container's average of a
// 30 fps clip to 30.12); and most of those steps must be near that rate's, or it varies. Elsewhere
// it is the demuxer's reading of the first frames (r_frame_rate) where the container's average
// agrees with it, else that average.
AVRational KeptFrameRate(AVStream* st) {
  const int indexed = ff::avformat_index_get_entries_count(st);
  if (st->nb_frames > 0 && indexed >= kMinIndexedFrames && indexed >= st->nb_frames - st->nb_frames / kEndShare &&
      st->time_base.num > 0 && st->time_base.den > 0) {
    std::vector<int64_t> times;
    times.reserve(static_cast<size_t>(indexed));
    for (int i = 0; i < indexed; ++i)
      if (const AVIndexEntry* entry = ff::avformat_index_get_entry(st, i)) times.push_back(entry->timestamp);
    std::sort(times.begin(), times.end());
    const size_t skip = times.size() / kEndShare;
    const size_t first = skip, last = times.size() - 1 - skip;
    const int64_t span = times[last] - times[first];
    const int64_t steps = static_cast<int64_t>(last - first);
    if (span <= 0 || steps <= 0) return {0, 0};
    const double mean = static_cast<double>(span) / static_cast<double>(steps);
    int64_t steady = 0;
    for (size_t i = first; i < last; ++i)
      steady += std::abs(static_cast<double>(times[i + 1] - times[i]) - mean) <= kStepTolerance * mean;
    if (steady < kSteadyShare * static_cast<double>(steps)) return {0, 0};
    AVRational rate{0, 0};
    ff::av_reduce(&rate.num, &rate.den, steps * st->time_base.den, span * st->time_base.num, INT_MAX);
    return rate.num > 0 && rate.den > 0 ? rate : AVRational{0, 0};
  }
  const AVRational guessed = st->r_frame_rate, average = st->avg_frame_rate;
  if (IsUsableFrameRate(guessed) &&
      (!IsUsableFrameRate(average) || std::abs(av_q2d(average) - av_q2d(guessed)) <= kAverageTolerance * av_q2d(guessed)))
    return guessed;
  return average.num > 0 ? average : guessed;
}

// The source's bit rate is within what the job allows: its maximum rate when it sets one, else its
// bit rate. A source of unknown rate, or a job without a rate (fixed quality), never fits.
bool WithinBitRate(const AVCodecParameters* in, const AVCodecContext* enc) {
  const int64_t ceiling = enc->rc_max_rate > 0 ? enc->rc_max_rate : enc->bit_rate;
  if (enc->flags & AV_CODEC_FLAG_QSCALE) return false;
  return in->bit_rate > 0 && ceiling > 0 && in->bit_rate <= ceiling;
}

}  // namespace

std::string TTranscodeRun::StreamMisfit(const TOutputStreamState& ost, const TInputStreamState& ist,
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
    if (Engine.OnCustomHook || Engine.OnBeforeHook || Settings.UsingVhook || Settings.deinterlace || !Settings.HookRanges.empty()) return "picture processing";
    if (Settings.burn_subtitles >= 0 || !Settings.burn_subtitles_file.empty()) return "subtitles burnt in";
    if (Settings.cropleft || Settings.cropright || Settings.croptop || Settings.cropbottom || Settings.padleft || Settings.padright || Settings.padtop || Settings.padbottom)
      return "crop or pad";
    if (in->width != enc->width || in->height != enc->height) return "size";
    if (in->format != enc->pix_fmt) return "pixel format";
    // A copy keeps the source's matrix and range, which this output may not tell a player.
    if (!CopyKeepsColours(in, format->name)) return "colour";
    const AVRational sourceRate = KeptFrameRate(ist.Stream);
    if (!SameRate(enc->framerate.num > 0 ? enc->framerate : av_inv_q(enc->time_base), sourceRate)) return "frame rate";
    return {};
  }
  if (enc->codec_type == AVMEDIA_TYPE_AUDIO) {
    // The window's 100 % is 255 of 256: no audible change, so it still counts as none.
    if (Settings.vol < 255 || Settings.vol > 256) return "volume";
    if (Settings.loudness) return "loudness";
    if (Settings.async > 1) return "audio sync";
    // Against what the job asked: a rate or layout the encoder would only have come close to is
    // no reason to copy.
    if (in->sample_rate != setup.AskedSampleRate) return "sample rate";
    if (in->ch_layout.nb_channels != setup.AskedChannels) return "channels";
    return {};
  }
  return "stream kind";
}

}  // namespace tessivane
