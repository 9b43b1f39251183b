// What a run leaves behind for the task's owner: one record, filled by the run (TTranscodeRun)
// and kept by the engine (TCustomFFmpeg::LastRun) until the next run.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/Loudness.h"
#include "medialib/MediaLib.h"

namespace tessivane {

// The counters of a run (also after a failure).
struct TRunTotals {
  int64_t VideoSize = 0;  // bytes of video packets written
  int64_t AudioSize = 0;  // bytes of audio packets written
  int64_t ExtraSize = 0;  // bytes of encoder extra data
  int DupFrames = 0;
  int DropFrames = 0;
};

// What a run did with one output stream.
struct TStreamOutcome {
  int FileIndex = 0;
  int StreamIndex = 0;
  AVMediaType Kind = AVMEDIA_TYPE_UNKNOWN;
  bool Copied = false;
};

struct TRunResult {
  bool Finished = false;  // the run reached its end without a stop request
  TRunTotals Totals;
  std::vector<TStreamOutcome> Streams;  // in output order
  // What the loudness normalisation measured and applied (its first audio stream).
  TLoudnessReport Loudness;
};

}  // namespace tessivane
