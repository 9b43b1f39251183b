// What one output file of a task is to hold, as the engine set it up: the kind and codec of each
// stream and what its sources promise (their format contexts, whether the run starts the output
// at a source's first sound, the job's start and recording time). The component's read-back check
// works from this record instead of the engine's file and stream members.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "medialib/MediaLib.h"

namespace tessivane {

struct TOutputPlan {
  bool Open = false;  // the output file is open (none of the fields below is filled otherwise)
  struct TStream {
    AVMediaType Kind = AVMEDIA_TYPE_UNKNOWN;
    int CodecId = 0;  // the encoder's codec; 0 for a copied stream
  };
  // The streams of the file that carry a setup, in stream order.
  std::vector<TStream> Streams;

  struct TSource {
    const AVFormatContext* Format = nullptr;  // the open input file (the engine's; not owned)
    // The run starts a sound-only output at this file's first sound (it neither keeps nor shifts
    // the file's timestamps), so the sound's lead is no part of the output's length.
    bool SoundStartsOutput = false;
  };
  // Every open input file, in order.
  std::vector<TSource> Sources;

  int64_t StartUs = 0;                                          // where reading starts (ss)
  int64_t RecordingUs = std::numeric_limits<int64_t>::max();  // the recording time (t)
  bool TimestampsMoved = false;  // the job keeps or shifts the sources' timestamps
  std::string SourcePath;        // the first input's name ("" if none)
};

}  // namespace tessivane
