// How close an output's pictures are to its source's: SSIM and PSNR of every output frame against
// the source frame shown at the same time, through libavfilter's ssim and psnr filters.
//
// Pairing. Each file's times are taken from its own first video frame (the output's frame times
// minus the output's first, the source's minus the source's first), so an output at another frame
// rate is compared frame by frame with what the source showed then. A converter that changes the
// rate duplicates and drops frames and may place a source picture a frame or two away from its own
// time (a gap of the source filled with copies of the picture after it); so among the source
// frames within two and a half frames (the longer of the two frame durations) of the output
// frame's time, the one that looks clearly more like the output frame (on small grey thumbnails)
// than the one shown at that time is taken. Where none looks closer, the one shown at that time is
// kept: a still picture is paired by time alone.
//
// Fitting (`TPictureFit`). The output's picture area is its frame without the black bands a
// letterbox (padding) left along its edges; the bands are found on frames taken from across the
// output (rows and columns black on every one of them). The source picture is scaled onto that
// area. When the area's display aspect differs from the source's by more than 1 %, the source was
// either stretched or cropped to fit: the whole source and the centre of the source cut to the
// area's aspect are tried on the first pairs and the closer one is kept. The area's aspect is taken
// both as the output declares it and as its pixels show with the source's pixel shape (a converter
// that crops may keep the source's declared aspect). Only centred crops are found; a caller that
// knows how it fitted the picture passes the fit instead.
//
// Figures. Per frame: SSIM of all planes together (the filter's "All"), and PSNR of all planes
// together (from their mean squared error). PSNR of identical pictures is infinite: every per-frame
// PSNR is capped at kPsnrCapDb, which therefore stands for "identical". The summaries are the mean
// over the frames, the lowest frame, and the mean of the worst 1 % of the frames (at least one).
//
// Thread-safe: one comparison's state is its own; codec opens and stream probes run under
// CodecLock. Needs the media libraries loaded, libavfilter among them (medialib::AVFilterLoaded).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern "C" {
struct AVFrame;
}

namespace tessivane::metrics {

// The PSNR written for identical pictures (and the cap of every per-frame value), in dB.
inline constexpr double kPsnrCapDb = 100.0;

struct TRect {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  bool operator==(const TRect&) const = default;
};

// Where the source picture went in the output: the part of the source (Source) scaled onto the
// output's picture area (Area).
struct TPictureFit {
  TRect Area;
  TRect Source;
  bool operator==(const TPictureFit&) const = default;
};

// Summaries of one measure over the frames.
struct TMetricFigures {
  double Mean = 0;
  double Min = 0;
  double Worst1Pct = 0;  // the mean of the lowest 1 % of the frames (at least one frame)
};

// The summaries of per-frame values (none: all 0).
TMetricFigures Summarise(const std::vector<double>& values);

struct TCompareProgress {
  int64_t DoneUs = 0;    // the output's time reached, from its first frame
  int64_t TotalUs = -1;  // the output's duration; -1 unknown
  int64_t Frames = 0;    // output frames paired so far
};

struct TCompareOptions {
  // How the source was fitted; found from the files when not given.
  std::optional<TPictureFit> Fit;
  // Where the source is read from, in microseconds after its start: the source is sought there the
  // way the engine's input `ss` seeks (to the keyframe at or before it), so that a sample encoded
  // with `ss` is scored against the same pictures. 0: from its first frame.
  int64_t SourceStartUs = 0;
  // Called after each paired frame; returning false stops the comparison (Error says so).
  std::function<bool(const TCompareProgress&)> OnProgress;
};

struct TCompareResult {
  std::string Error;  // "" when the files were compared
  TMetricFigures Ssim, Psnr;
  int64_t Frames = 0;  // output frames scored
  TPictureFit Fit;     // the fit used
  bool Cropped = false;  // the fit cuts the source (a crop found or given)
  std::vector<double> FrameSsim, FramePsnr;  // per output frame, in output order
};

// Compares the first video stream of `output` with the first video stream of `source`.
TCompareResult CompareFiles(const std::string& output, const std::string& source, const TCompareOptions& options = {});

// Scores frame pairs as they come: the output frame and the source frame shown with it. Every
// output frame must have the size and pixel format given to Open, every source frame its own.
class TFrameScorer {
 public:
  TFrameScorer();
  ~TFrameScorer();
  TFrameScorer(const TFrameScorer&) = delete;
  TFrameScorer& operator=(const TFrameScorer&) = delete;

  // Sets up for output frames of `output_width` x `output_height` in `output_format` and source
  // frames of `source_width` x `source_height` in `source_format` (AVPixelFormat values).
  // `source_filters`: a libavfilter chain the source frames go through first, keeping their size
  // (the tone mapping an HDR source got on its way into an SDR output). "" or what went wrong.
  std::string Open(const TPictureFit& fit, int output_width, int output_height, int output_format, int source_width,
                   int source_height, int source_format, const std::string& source_filters = {});
  // Scores one pair (the frames are not changed). "" or what went wrong.
  std::string Add(const AVFrame* output, const AVFrame* source);
  // Scores what the filters still hold. "" or what went wrong.
  std::string Finish();

  const std::vector<double>& FrameSsim() const;
  const std::vector<double>& FramePsnr() const;

 private:
  struct State;
  std::string Drain(bool at_end);
  std::unique_ptr<State> state_;
};

}  // namespace tessivane::metrics
