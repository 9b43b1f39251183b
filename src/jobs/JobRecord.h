// The job record: one conversion written down as typed values, everything a runner needs to set
// up its task (source and its probed facts, format, the settings chosen, output name, the engine
// flags of the command line and any option text carried through). The window's queue and
// `tessivane-cli convert` build records with the one builder below and run them through the job
// runner (jobs/JobRunner.h); JobJson.h writes and reads them (docs/jobs.md has the schema).
//
// Text stays text where the option records and the profile lists fix it (the combos' items, the
// carried option lines, the output record's option texts); numbers stay numbers everywhere else.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "component/OptionRecords.h"
#include "presets/Preset.h"
#include "probe/StreamFacts.h"
#include "profiles/Catalogue.h"
#include "profiles/JobRules.h"
#include "profiles/Settings.h"

namespace tessivane {
class TAVProbe;
}

namespace tessivane::jobs {

// A job's own id: given once by whoever makes the job and kept for its whole life (a task index
// shifts when an earlier task is deleted; this does not).
using TJobId = uint64_t;

// What the probe found in the source, as numbers.
struct TSourceFacts {
  bool Probed = false;  // the probe opened the file (false: nothing below is known)
  // The default video stream's picture; -1 without a video stream.
  int Width = -1;
  int Height = -1;
  double DisplayAspect = 0;  // width / height as displayed (sample aspect applied); 0 unknown
  int FrameRateNum = 0;      // the stream's frame rate; FrameRateDen <= 0 without a video stream
  int FrameRateDen = -1;
  int64_t DurationUs = -1;  // the container's duration; -1 unknown
  // Every stream of the source in its order, then the subtitle files beside it (File set).
  std::vector<TStreamFacts> Streams{};
  // The default video stream's clockwise quarter turns (0, 90, 180, 270 degrees) its display
  // matrix asks the picture to be shown with: Width, Height and DisplayAspect are the stored
  // picture's, before the turn.
  int Rotation = 0;

  bool HasVideo() const { return Width >= 0 && Height >= 0; }
  // Width x height of the picture; 0 without a picture.
  int64_t Pixels() const { return Width > 0 && Height > 0 ? int64_t{Width} * Height : 0; }
  bool operator==(const TSourceFacts&) const = default;
};

// What the source's description becomes (the metadata carry of the engine).
enum class TMetadataChoice {
  kEngineDefault,  // nothing chosen: the engine's own default (the window)
  kCarry,          // carry_metadata: tags, recording time, chapters and cover art carried over
  kStrip,          // strip_metadata: none of them written
};

// `value` rounded to hundredths, halves to even on its exact binary value: the precision in which
// the engine takes a loudness and a ceiling (-23.456 -> -23.46, 0.125 -> 0.12).
double EngineHundredths(double value);

// What a command line asks of the engine beyond the window's choices, typed. The runner applies
// them to the task's engine through its option rows between NewTask and SetTaskOutput.
struct TEngineChoices {
  TMetadataChoice Metadata = TMetadataChoice::kEngineDefault;
  bool DateFromFile = false;    // date_from_file
  bool CopyCompatible = false;  // copy_compatible
  // loudness (LUFS) and true_peak (dBTP), in hundredths as the engine takes them; the ceiling
  // only with a loudness.
  std::optional<double> Loudness;
  double TruePeak = -1.0;
  // audio_tracks: "all", "first", "eng,fra", "1,3"; "" the format's one track.
  std::string AudioTracks{};
  // The subtitles: "none", "copy", "burn", "burn:LANG", "burn:N", "forced"; "" the format's own.
  std::string Subtitles{};
  // What "burn..." and "forced" chose for this source (BuildJobRecord, from its facts): the
  // absolute index of the embedded stream (burn_subtitles) or the file (burn_subtitles_file),
  // and burn_forced_only for "forced".
  int BurnStream = -1;
  std::string BurnFile{};
  bool BurnForcedOnly = false;
  // "copy": the subtitle files beside the source, read as further inputs (subtitle_file).
  std::vector<std::string> SubtitleFiles{};

  bool Any() const {
    return Metadata != TMetadataChoice::kEngineDefault || DateFromFile || CopyCompatible || Loudness.has_value() ||
           !AudioTracks.empty() || !Subtitles.empty();
  }
  bool operator==(const TEngineChoices&) const = default;
};

// The settings of the batch the job belongs to, which the engine component takes for all its
// tasks at once. A worker running records applies them before it starts the tasks.
struct TBatchSettings {
  int Threads = 0;    // codec threads per job; 0 the engine's thread policy
  int Pipeline = -1;  // 1 pipelined, 0 serial, -1 the engine's choice
  bool operator==(const TBatchSettings&) const = default;
};

struct TJobRecord {
  TJobId Id = 0;
  std::string Source;  // the input file (absolute in records that travel)
  TSourceFacts Facts;

  // The output format: a DisplayName of the catalogue ("" none: the carried options alone make
  // the job, as `tessivane-cli engine` does), and the output type its profile set.
  std::string Format;
  std::string OutputType;
  // A preset file's preset, embedded whole so that the record runs where the file is not; it
  // makes the output record in place of a catalogue format (Format is "" then).
  std::optional<presets::TPreset> Preset;
  // The selected item of each settings combo, in ComboId order ("" nothing selected).
  std::array<std::string, profiles::kComboCount> Choices{};
  // The aspect item and the engine volume (1 ... 600; 256 unchanged). A front end with settings
  // always gives both; a job of carried options alone has neither.
  std::optional<profiles::AspectChoice> Aspect;
  std::optional<int> AudioVolume;

  TEngineChoices Engine;
  TBatchSettings Batch;
  bool KeepFileTime = false;  // the output gets the source's modification time once it is done

  std::string Output;  // the output file
  // Option lines ("name=value") carried into the input and the output record as they are.
  std::string InputOptionLines;
  std::string OutputOptionLines;

  bool operator==(const TJobRecord&) const = default;
};

// What a front end chose for every job of a batch: the format entry (null: none), the settings
// state the profile left (with the user's choices in it), the aspect item, the volume, the engine
// flags and the batch settings.
struct TBatchChoices {
  const profiles::TheAVCodec* Format = nullptr;
  const presets::TPreset* Preset = nullptr;  // a preset in place of a format (State null then)
  const profiles::ProfileState* State = nullptr;
  profiles::AspectChoice Aspect = profiles::AspectChoice::kOriginal;
  int AudioVolume = -1;
  TEngineChoices Engine;
  TBatchSettings Batch;
  bool KeepFileTime = false;
};

// The one builder of a job: the batch's choices for one source, its facts and its output name.
TJobRecord BuildJobRecord(TJobId id, const std::string& source, const TSourceFacts& facts, const std::string& output,
                          const TBatchChoices& choices);

// The tracks of the record's source its choices ask for, into its engine choices: the preset's
// audio track rule where none is given, the subtitle to burn (by language, number or the forced
// flag; a subtitle file beside the source counts as a stream), the subtitle files a copy reads.
// Returns why a burn choice finds nothing ("" when it does, or burns nothing). BuildJobRecord
// calls it; a front end that changes the choices of a record calls it again.
std::string ChooseSourceTracks(TJobRecord& job);

// The input record of a job's task.
TInputOptions TaskInputOptions(const TJobRecord& job);

// The output record of a job's task: the format's job builder on the record's choices, the volume
// and the aspect of the source's own picture, the carried lines. Throws the builder's
// profiles::ConversionError.
TOutputOptions TaskOutputOptions(const TJobRecord& job);

// The facts of `path` as the file intake reads them (probe/JobCells.h): the default video stream
// (a cover picture is none) and the container's duration. A file the probe cannot open, or whose
// picture no conversion can use, gives facts with Probed false. Leaves the probe closed.
TSourceFacts ProbeSourceFacts(TAVProbe& probe, const std::string& path);
// The facts of the file `probe` has open (after ProbeJobCells read it); the probe stays open.
TSourceFacts OpenSourceFacts(TAVProbe& probe);

}  // namespace tessivane::jobs
