// Progress reports of a run and the per-frame video statistics file.
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "engine/CustomFFmpeg.h"
#include "engine/RunPipeline.h"
#include "engine/TranscodeRun.h"
#include "engine/TranscodeSupport.h"

namespace tessivane {

namespace {

void Append(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A single piece is cut at 255 characters, and the whole text stays below 1024. A piece that would
// pass that limit is left out entirely, though a shorter one after it may still fit.
void Append(std::string& text, const char* format, ...) {
  char piece[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(piece, sizeof piece, format, args);
  va_end(args);
  if (text.size() + std::strlen(piece) < 1024) text += piece;
}

// Quality of the last coded picture on the quantiser scale (-1 when nothing was coded).
float LastQuantiser(const TOutputStreamState& ost) {
  // -1 marks a stream that isn't encoded; an encoded one whose quality is still negative reports 0
  // instead.
  if (!ost.EncodingNeeded) return -1.0f;
  return ost.LastQuality < 0 ? 0.0f : static_cast<float>(ost.LastQuality) / kQP2Lambda;
}

}  // namespace

// Copies the counters into vectors with the same indices as OutputStreamTable, which
// ReportProgress relies on when it reads them by stream.
TReportSnapshot TTranscodeRun::Counters() const {
  TReportSnapshot counters;
  const size_t count = OutputStreamTable.size();
  counters.FrameNumber.resize(count);
  counters.SyncOpts.resize(count);
  counters.SourcePts.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const TOutputStreamState& ost = *OutputStreamTable[i];
    counters.FrameNumber[i] = ost.FrameNumber;
    counters.SyncOpts[i] = ost.SyncOpts;
    counters.SourcePts[i] = InputStreamTable[ost.SourceIndex]->Pts;
  }
  counters.DupFrames = Picture.DupFrames;
  counters.DropFrames = Picture.DropFrames;
  return counters;
}

// Stream counts and clocks come from `counters`, while sizes, qualities and coding errors are read
// from the run as it stands. The size is that of the first output file.
void TTranscodeRun::ReportProgress(bool lastReport, const TReportSnapshot& counters) {
  if (Files.OutputFileCount < 1 || !Files.OutputFiles[0]) return;
  AVIOContext* pb = Files.OutputFiles[0]->pb;
  int64_t totalSize = pb ? ff::avio_size(pb) : 0;
  // An output that can't tell its size, such as a pipe, gives a negative value; the current write
  // position is used in its place.
  if (totalSize < 0 && pb) totalSize = ff::avio_seek(pb, 0, SEEK_CUR);
  if (totalSize < 0) totalSize = 0;

  std::string text;
  double ti1 = 1e10;
  int frameNumber = -1;
  int fps = -1;
  float quality = -1.0f;
  bool videoSeen = false;
  for (size_t i = 0; i < OutputStreamTable.size(); ++i) {
    const TOutputStreamState& ost = *OutputStreamTable[i];
    const int32_t written = counters.FrameNumber[i];
    const AVCodecContext* enc = ost.Encoder;
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
      // The first video stream supplies the frame count, rate and quality of the whole report; a
      // further one adds just its quantiser to the text.
      if (videoSeen) {
        Append(text, "q=%2.1f ", LastQuantiser(ost));
      } else {
        videoSeen = true;
        const float elapsed = static_cast<float>(ff::av_gettime() - Progress.TimerStart) / 1000000.0f;
        if (written < 1) return;  // nothing to tell before the first written frame
        frameNumber = written;
        // Rounded to a whole number: 250 frames in 4 s are 62.5 and give 63. During the first
        // second the rate is left at 0, as so short a time would make it erratic.
        fps = elapsed > 1.0f ? static_cast<int>(frameNumber / elapsed + 0.5f) : 0;
        quality = LastQuantiser(ost);
        Append(text, "frame=%5d fps=%3d q=%3.1f ", frameNumber, fps, quality);
        if (lastReport) Append(text, "L");
        if (Settings.qphist) {
          const int qp = static_cast<int>(std::lrint(quality));
          // The histogram grows by one per report, not per frame.
          if (qp >= 0 && qp < static_cast<int>(Progress.QpHistogram.size())) ++Progress.QpHistogram[qp];
          // One hex digit per quantiser on a log scale, so large counts stay short: a count of 0
          // prints 0 and a count of 7 prints log2(8) = 3.
          for (int j = 0; j < 32; ++j)
            Append(text, "%X", static_cast<unsigned>(std::lrint(std::log2(Progress.QpHistogram[j] + 1.0))));
        }
        if ((enc->flags & AV_CODEC_FLAG_PSNR) && ost.EncodingNeeded) {
          double errorSum = 0, scaleSum = 0;
          static const char kPlanes[3] = {'Y', 'U', 'V'};
          Append(text, "PSNR=");
          for (int j = 0; j < 3; ++j) {
            double error;
            // The largest possible squared error of one 8-bit luma plane. An error of a
            // ten-thousandth of it gives 40 dB.
            double scale = static_cast<double>(enc->width) * enc->height * 255.0 * 255.0;
            // The last report uses the encoder's error summed over the run, so the scale is
            // multiplied by the frame count to match. Earlier reports use the last picture's error
            // against a single picture's scale.
            if (lastReport) {
              error = static_cast<double>(enc->error[j]);
              scale *= frameNumber;
            } else {
              error = static_cast<double>(ost.LastError[j]);
            }
            // U and V are taken as planes of half the width and half the height, a quarter of the
            // luma samples.
            if (j) scale /= 4;
            errorSum += error;
            scaleSum += scale;
            Append(text, "%c:%2.2f ", kPlanes[j], -10.0 * std::log10(error / scale));
          }
          Append(text, "*:%2.2f ", -10.0 * std::log10(errorSum / scaleSum));
        }
      }
    }
    const double time = OutputPosition(ost, counters.SyncOpts[i], counters.SourcePts[i]);
    // The reported time is that of the stream furthest behind, leaving out positions of zero or
    // less: 12.4 s and 12.1 s report 12.1 s.
    if (time < ti1 && time > 0) ti1 = time;
  }
  // The floor keeps the bit rate below from dividing by zero or by a tiny time.
  if (ti1 < 0.01) ti1 = 0.01;

  if (Engine.OnProgress || Settings.v > 0 || lastReport) {
    // Bytes to kilobits per second: 1250000 bytes over 10 s are 1000.
    const double bitRate = static_cast<double>(totalSize) * 8 / ti1 / 1000;
    Append(text, "size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", static_cast<double>(totalSize) / 1024, ti1, bitRate);
    if (Settings.v > 1)
      Append(text, " dup=%d drop=%d", counters.DupFrames, counters.DropFrames);
    // A progress handler takes the place of the log line: it gets the numbers, with the time in
    // milliseconds, and the text goes unused.
    if (Engine.OnProgress) {
      Engine.DoProgress(frameNumber, fps, static_cast<int>(ti1 * 1000), quality, static_cast<float>(bitRate), totalSize,
                 Engine.ExpectedDuration);
    } else if (Settings.v >= 0 && Engine.LogConnected()) {
      Engine.DoLog(kLogInfo, text);
    }
  }

  if (lastReport && Settings.v >= 0 && Engine.LogConnected()) {
    // Overhead is what the file holds beyond the stream data and headers, as a share of them: 1020
    // kB written for 1000 kB is 2%. With nothing counted it is given as 0.
    const double raw = static_cast<double>(Write.VideoSize + Write.AudioSize + Write.ExtraSize);
    const double overhead = raw > 0 ? (static_cast<double>(totalSize) - raw) * 100.0 / raw : 0.0;
    Engine.DoLog(kLogInfo, RunFormat("video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %.2f%%\r\n",
                              static_cast<double>(Write.VideoSize) / 1024, static_cast<double>(Write.AudioSize) / 1024,
                              static_cast<double>(Write.ExtraSize) / 1024, overhead));
  }
}

// Appends one line per call. The file is opened on the first call, replacing an old one of that
// name, and its handle is kept in Files for the calls that follow.
TStatus TTranscodeRun::WriteVideoStats(TOutputStreamState& ost, int frameSize) {
  if (!Files.VstatsHandle) {
    std::FILE* file = std::fopen(Settings.vstats_file.c_str(), "w");
    if (!file) return TStatus::Refused("fopen fail: " + Settings.vstats_file);
    Files.VstatsHandle.reset(file);
  }
  const AVCodecContext* enc = ost.Encoder;
  if (enc->codec_type != AVMEDIA_TYPE_VIDEO) return {};
  std::FILE* out = Files.VstatsHandle.get();
  std::fprintf(out, "frame= %5d q= %2.1f ", ost.FrameNumber, LastQuantiser(ost));
  // Luma alone, for the last coded picture, on the same scale as in ReportProgress.
  if (enc->flags & AV_CODEC_FLAG_PSNR)
    std::fprintf(out, "PSNR= %6.2f ",
                 -10.0 * std::log10(static_cast<double>(ost.LastError[0]) /
                                    (static_cast<double>(enc->width) * enc->height * 255.0 * 255.0)));
  std::fprintf(out, "f_size= %6d ", frameSize);
  // SyncOpts counts in ticks of the encoder's time base, so the product is in seconds. The floor
  // again guards the division for the average.
  double ti1 = static_cast<double>(ost.SyncOpts) * av_q2d(enc->time_base);
  if (ti1 < 0.01) ti1 = 0.01;
  // The rate if each tick carried a frame of this size: 5000 bytes at a time base of 1/25 are 1000
  // kbit/s. The average beside it divides the video bytes so far by the elapsed stream time.
  const double bitRate = frameSize * 8 / av_q2d(enc->time_base) / 1000.0;
  const double averageBitRate = static_cast<double>(Write.VideoSize) * 8 / ti1 / 1000.0;
  std::fprintf(out, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
               static_cast<double>(Write.VideoSize) / 1024, ti1, bitRate, averageBitRate);
  std::fprintf(out, "type= %c\n",
               ff::av_get_picture_type_char(static_cast<AVPictureType>(ost.LastPictType ? ost.LastPictType : 0)));
  return {};
}

}  // namespace tessivane
