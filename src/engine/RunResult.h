// What a run leaves behind for the task's owner: one record, filled by the run (TTranscodeRun)
// and kept by the engine (TCustomFFmpeg::LastRun) until the next run.
#pragma once

#include <cstdint>
#include <string>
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

// What became of an HDR (PQ or HLG) source's pictures: none was there, they were tone-mapped to
// BT.709 SDR for an 8-bit output, or they stay HDR in an output of more bits.
enum class THdrHandling { None, ToneMapped, Kept };

struct THdrOutcome {
  THdrHandling Handling = THdrHandling::None;
  AVColorTransferCharacteristic Transfer = AVCOL_TRC_UNSPECIFIED;  // the source's
  AVColorPrimaries Primaries = AVCOL_PRI_UNSPECIFIED;              // the source's
  bool Mastering = false;    // Kept: the mastering display is carried
  bool LightLevel = false;   // Kept: the content light levels are carried
};

// Subtitles burnt into the picture (the first video output's).
struct TBurnOutcome {
  bool Asked = false;
  bool Text = false;    // a text stream or file, drawn by libass
  int Events = -1;      // picture subtitles: the events kept (forced ones only when asked); -1 text
  std::string Skipped;  // why nothing is burnt although it was asked ("" when burnt)
};

struct TRunResult {
  bool Finished = false;  // the run reached its end without a stop request
  TRunTotals Totals;
  std::vector<TStreamOutcome> Streams;  // in output order
  // What the loudness normalisation measured and applied (its first audio stream).
  TLoudnessReport Loudness;
  // What the first video output did with an HDR source, and with burnt-in subtitles.
  THdrOutcome Hdr;
  TBurnOutcome Burn;
};

}  // namespace tessivane
