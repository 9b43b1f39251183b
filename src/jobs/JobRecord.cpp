/*
 * Turns the choices of a batch and the probed facts of one source into a job record, and a record
 * into the input and output options of its task. Facts come first, from ProbeSourceFacts or
 * OpenSourceFacts; BuildJobRecord copies them with the choices and lets ChooseSourceTracks settle
 * the tracks. TaskInputOptions and TaskOutputOptions later work from the record alone, so nothing
 * is probed again.
 */
#include "jobs/JobRecord.h"

#include <cmath>
#include <exception>
#include <limits>

#include "medialib/FFmpegHeaders.h"
#include "probe/AVProbe.h"
#include "probe/JobCells.h"
#include "probe/MediaChecks.h"
#include "profiles/JobBuilders.h"

namespace tessivane::jobs {

// The rounding follows the current floating-point mode; halves go to even under the default one. A
// decimal that has no exact double is judged by what is stored: 1.005 lies slightly below its
// text, so the product stays under 100.5 and the result is 1.0.
double EngineHundredths(double value) {
  static_assert(std::numeric_limits<long double>::digits >= 60, "the product below must be exact");
  // A double times 100 needs at most 60 bits of mantissa: exact in long double, so the rounding
  // sees the value itself, and the quotient of two exact doubles is the nearest double.
  const long double hundredths = std::nearbyintl(static_cast<long double>(value) * 100.0L);
  return static_cast<double>(hundredths) / 100.0;
}

TJobRecord BuildJobRecord(TJobId id, const std::string& source, const TSourceFacts& facts, const std::string& output,
                          const TBatchChoices& choices) {
  TJobRecord job;
  job.Id = id;
  job.Source = source;
  job.Facts = facts;
  // Without a settings state the format, the aspect and the volume stay unset, so
  // TaskOutputOptions leaves the preset's own values alone.
  if (choices.State) {
    // The format list's text names the entry the builder runs (none when it names no entry).
    job.Format = choices.Format ? std::string(choices.Format->DisplayName) : choices.State->ComboOutputFormat.Text();
    job.OutputType = choices.State->CurrentOutputType;
    for (const profiles::ComboId id_of_combo : profiles::kAllCombos)
      job.Choices[static_cast<std::size_t>(id_of_combo)] = choices.State->Combos[id_of_combo].Text();
    job.Aspect = choices.Aspect;
    job.AudioVolume = choices.AudioVolume;
  }
  if (choices.Preset) job.Preset = *choices.Preset;
  job.Engine = choices.Engine;
  // Must follow the facts, the preset and the engine choices, since it reads all three and writes
  // its results into job.Engine. The refusal text is dropped here; a caller that wants it calls
  // ChooseSourceTracks again.
  ChooseSourceTracks(job);
  job.Batch = choices.Batch;
  job.KeepFileTime = choices.KeepFileTime;
  job.Output = output;
  return job;
}

// Clears its earlier subtitle results before choosing, so it can be repeated after a change. Audio
// tracks taken from a preset stay in the record and count as given on the next call.
std::string ChooseSourceTracks(TJobRecord& job) {
  TEngineChoices& engine = job.Engine;
  // A preset's track rule, where the command line names none.
  if (engine.AudioTracks.empty() && job.Preset && job.Preset->Audio) engine.AudioTracks = job.Preset->Audio->Tracks;
  engine.BurnStream = -1;
  engine.BurnFile.clear();
  engine.BurnForcedOnly = false;
  engine.SubtitleFiles.clear();
  if (engine.Subtitles == "copy") {
    for (const TStreamFacts& s : job.Facts.Streams)
      if (!s.File.empty()) engine.SubtitleFiles.push_back(s.File);
  } else if (engine.Subtitles == "forced" || engine.Subtitles.rfind("burn", 0) == 0) {
    // Reached for "forced" and for whatever starts with "burn", such as "burn:eng".
    const TBurnChoice burn = ChooseBurnSubtitle(job.Facts.Streams, engine.Subtitles);
    engine.BurnStream = burn.Stream;
    engine.BurnFile = burn.File;
    // Kept only when something was found to burn, so the flag never stands without a stream or
    // file.
    engine.BurnForcedOnly = burn.ForcedOnly && burn.Any();
    return burn.Refusal;
  }
  return {};
}

TInputOptions TaskInputOptions(const TJobRecord& job) {
  TInputOptions input;
  InitInputOptions(input);
  input.FileName = job.Source;
  input.StartTime = 0;
  input.ExtraOptions = job.InputOptionLines;
  return input;
}

TOutputOptions TaskOutputOptions(const TJobRecord& job) {
  TOutputOptions options;
  InitOutputOptions(options);
  // A preset wins over a format; with neither, the initial options go on to the carried lines.
  if (job.Preset) {
    // The engine turns a picture upright before it scales it: the preset sizes the turned one.
    const bool turned = job.Facts.Rotation % 180 == 90;
    // For a rotation of 90 or 270 a stored 1920 x 1080 picture is passed as 1080 x 1920, and an
    // aspect of 16/9 as 9/16. An unknown aspect of 0 is passed on as it is, which avoids dividing
    // by zero.
    const presets::TSourcePicture picture{turned ? job.Facts.Height : job.Facts.Width,
                                          turned ? job.Facts.Width : job.Facts.Height,
                                          turned && job.Facts.DisplayAspect > 0 ? 1.0 / job.Facts.DisplayAspect
                                                                                : job.Facts.DisplayAspect,
                                          job.Facts.FrameRateNum, job.Facts.FrameRateDen};
    options = presets::PresetOutputOptions(*job.Preset, picture);
  } else if (!job.Format.empty()) {
    if (const profiles::TheAVCodec* entry = profiles::FindCatalogueEntry(job.Format)) {
      // The builders read the selected texts only: one item a combo, selected, is their state.
      profiles::SettingsCombos combos;
      for (const profiles::ComboId id : profiles::kAllCombos) {
        const std::string& item = job.Choices[static_cast<std::size_t>(id)];
        // An empty item means nothing was selected, so that combo is left without a list.
        if (!item.empty()) combos[id] = profiles::PickList({item}, 0);
      }
      profiles::RunJobBuilder(*entry, combos, job.OutputType, options);
    }
  }
  // Set after the preset or the builder has filled the options, so the record's volume and aspect
  // replace theirs.
  if (job.AudioVolume) options.AudioVolume = *job.AudioVolume;
  if (job.Aspect) options.AspectRatio = profiles::AspectRatioText(*job.Aspect, job.Facts.Width, job.Facts.Height);
  // A preset's own option lines come first; the carried ones may change them.
  options.ExtraOptions = job.Preset ? options.ExtraOptions + job.OutputOptionLines : job.OutputOptionLines;
  return options;
}

TSourceFacts OpenSourceFacts(TAVProbe& probe) {
  TSourceFacts facts;
  facts.Probed = true;
  const int video_stream = DefaultStreamOfKind(probe.FormatContext(), AVMEDIA_TYPE_VIDEO);
  // With no video stream the picture fields keep their defaults, and HasVideo() answers false.
  if (video_stream >= 0) {
    TAVVideoInfo video = DefaultVideoInfo();
    probe.GetVideoInfo(video_stream, video);
    facts.Width = video.Width;
    facts.Height = video.Height;
    facts.DisplayAspect = video.DisplayAspect > 0 ? video.DisplayAspect : 0;
    facts.Rotation = StreamRotation(probe.FormatContext()->streams[video_stream]);
    facts.FrameRateNum = video.FrameRateNum;
    facts.FrameRateDen = video.FrameRateDen;
  }
  TAVFormatInfo format = DefaultFormatInfo();
  probe.GetFormatInfo(format);
  if (format.DurationUs > 0 && format.DurationUs != AV_NOPTS_VALUE) facts.DurationUs = format.DurationUs;
  facts.Streams = ReadStreamFacts(probe.FormatContext());
  if (probe.FormatContext() && probe.FormatContext()->url)
    for (TStreamFacts& file : ExternalSubtitleFiles(probe.FormatContext()->url)) facts.Streams.push_back(std::move(file));
  return facts;
}

// The facts are assigned only once OpenSourceFacts has returned, so an exception halfway leaves
// the default record with Probed false, not a partly filled one. Swallowing the exception also
// lets the probe be closed on that path.
TSourceFacts ProbeSourceFacts(TAVProbe& probe, const std::string& path) {
  TSourceFacts facts;
  try {
    if (ProbeJobCells(probe, path).ok) facts = OpenSourceFacts(probe);
  } catch (const std::exception&) {
  }
  probe.Close();
  return facts;
}

}  // namespace tessivane::jobs
