// The pipelined run: the stage bodies, the hand-overs between them and their start and end.
// RunPipeline.h says which stage owns what. The serial run goes through the same steps; only the
// hand-overs differ (a call there, a queue here).
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string>

#include "engine/CustomFFmpeg.h"
#include "engine/RunPipeline.h"
#include "engine/ThreadPolicy.h"
#include "engine/TranscodeRun.h"
#include "engine/TranscodeSupport.h"

namespace tessivane {

namespace {

// The pipeline and stage (1 reading, 2 picture and sound, 3 writing) the calling thread works
// in; none outside a pipelined run.
thread_local const TRunPipeline* tl_pipeline = nullptr;
thread_local int tl_stage = 0;

struct TStageMark {
  TStageMark(const TRunPipeline* pipeline, int stage) {
    tl_pipeline = pipeline;
    tl_stage = stage;
  }
  ~TStageMark() {
    tl_pipeline = nullptr;
    tl_stage = 0;
  }
};

}  // namespace

int DefaultPipeline() {
  static const int value = [] {
    const char* text = std::getenv("TESSIVANE_PIPELINE");
    // "2" and "3" name a layout (benchmarks compare them).
    for (const int value : {kSerialRun, kPipelinedRun, kPipelinedThreeStages, kPipelinedStepsWithReader})
      if (text && std::strcmp(text, std::to_string(value).c_str()) == 0) return value;
    return kPipelinedWhenCoresAllow;
  }();
  return value;
}

bool TCustomFFmpeg::PipelineWanted() const {
  if (pipeline != kPipelinedWhenCoresAllow) return pipeline != kSerialRun;
  return (ThreadCores > 0 ? ThreadCores : UsableCores()) >= kPipelinedRunThreads;
}

bool TCustomFFmpeg::PipelineFits() const {
  if (!PipelineWanted() || Run->OutputStreamTable.empty()) return false;
  // Limits the packet chooser tests against what the encoders have taken so far: the next read
  // would wait for every earlier packet to be written, so the run stays serial.
  if (t != std::numeric_limits<int64_t>::max() || fs != 0 || !vstats_file.empty()) return false;
  for (int kind = kFramesVideo; kind < kFramesSubtitle; ++kind)
    if (MaxFrames[kind] != std::numeric_limits<int>::max()) return false;
  // Several input files are read by output position unless `isync` reads them by input clock.
  if (!isync) {
    std::set<int> files;
    for (const auto& ost : Run->OutputStreamTable) files.insert(Run->InputStreamTable[ost->SourceIndex]->FileIndex);
    if (files.size() > 1) return false;
  }
  return true;
}

bool TCustomFFmpeg::StepsWithReader() const {
  if (pipeline == kPipelinedThreeStages) return false;
  if (pipeline == kPipelinedStepsWithReader) return true;
  // A decoded picture handed to another core is read there from far caches: scaling a 720p
  // picture on the picture stage's thread cost half as much again as on the thread that decoded
  // it. When the steps shrink every picture, they run where it was decoded and only the smaller
  // result crosses to the writer; otherwise the writer (the encoder at the source's size) is the
  // longest stage and the steps get a thread of their own (docs/benchmarks.md).
  bool shrinks = false;
  for (const auto& ost : Run->OutputStreamTable) {
    if (!ost->EncodingNeeded || !ost->Encoder || ost->Encoder->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    const AVCodecContext* dec = Run->InputStreamTable[ost->SourceIndex]->Decoder;
    if (!dec || int64_t{ost->Encoder->width} * ost->Encoder->height >= int64_t{dec->width} * dec->height) return false;
    shrinks = true;
  }
  return shrinks;
}

void TCustomFFmpeg::StartPipeline() {
  auto pipeline = std::make_unique<TRunPipeline>();
  // Stage 2's copies of the input streams: the fixed fields now, the clock with every item.
  for (const auto& ist : Run->InputStreamTable) {
    auto shadow = std::make_unique<TInputStreamState>();
    shadow->FileIndex = ist->FileIndex;
    shadow->StreamIndex = ist->StreamIndex;
    shadow->Stream = ist->Stream;
    shadow->Decoder = ist->Decoder;
    shadow->DecodingNeeded = ist->DecodingNeeded;
    shadow->IsStart = ist->IsStart;
    shadow->FramePts = ist->FramePts;
    shadow->Pts = ist->Pts;
    pipeline->Shadow.push_back(std::move(shadow));
  }
  std::set<int> foreign;
  for (const auto& ost : Run->OutputStreamTable)
    if (ost->EncodingNeeded && ost->SyncIndex != ost->SourceIndex) foreign.insert(ost->SyncIndex);
  pipeline->ForeignClocks.assign(foreign.begin(), foreign.end());

  pipeline->StepsWithReader = StepsWithReader();
  TRunPipeline* p = pipeline.get();
  Run->Pipeline = std::move(pipeline);
  tl_pipeline = p;
  tl_stage = 1;
  p->Threads = std::make_unique<TStageThreads>([p] {
    p->ToPicture.Abort();
    p->ToWriter.Abort();
  });
  // The thread policy counts this thread and the two stage threads (kPipelinedRunThreads).
  static_assert(kPipelinedRunThreads == 3, "the reading stage on this thread, two stage threads");
  try {
    if (!p->StepsWithReader) p->Threads->Start([this] { PictureStage(); });
    p->Threads->Start([this] { WriterStage(); });
  } catch (...) {
    p->Stop();
    tl_pipeline = nullptr;
    tl_stage = 0;
    Run->Pipeline.reset();
    throw;
  }
}

TStatus TCustomFFmpeg::FinishPipeline(TStatus refusal, std::exception_ptr thrown) {
  TRunPipeline& p = *Run->Pipeline;
  TStageItem last;
  if (thrown || !refusal) {
    p.Failure[0] = {refusal, thrown};
    last.Kind = TStageItem::kFailure;
    last.Failure = p.Failure[0];
  } else {
    last.Kind = TStageItem::kEnd;
  }
  // Behind everything queued before it; refused only when a later stage failed first.
  if (p.StepsWithReader) {
    (void)p.ToWriter.Push(std::move(last));
    p.ToWriter.Close();
  } else {
    (void)p.ToPicture.Push(std::move(last));
    p.ToPicture.Close();
  }
  p.Threads->Join();
  tl_pipeline = nullptr;
  tl_stage = 0;
  // The failure of the latest stage is the earliest in the serial order: the earlier stages were
  // ahead of it.
  TStageFailure first;
  for (int stage = 2; stage >= 0 && !first.Failed(); --stage)
    if (p.Failure[stage].Failed()) first = p.Failure[stage];
  Run->Pipeline.reset();
  if (first.Thrown) std::rethrow_exception(first.Thrown);
  return first.Refusal;
}

namespace {
// A hand-over refused because a later stage failed; that stage's failure is the run's.
TStatus Aborted() { return TStatus::Refused("the run's later stages have ended"); }
}  // namespace

TStatus TCustomFFmpeg::ToPictureStage(TStageItem&& item) {
  if (Run->Pipeline->StepsWithReader) return PictureStageItem(item);
  if (!Run->Pipeline->ToPicture.Push(std::move(item))) return Aborted();
  return {};
}

TStatus TCustomFFmpeg::ToWriterStage(TStageItem&& item) {
  if (!Run->Pipeline->ToWriter.Push(std::move(item))) return Aborted();
  return {};
}

TStageItem TCustomFFmpeg::ClockItem(int kind, const TInputStreamState& ist, int index) const {
  TStageItem item;
  item.Kind = static_cast<TStageItem::TKind>(kind);
  item.Input = index;
  item.FramePts = ist.FramePts;
  item.Pts = ist.Pts;
  item.Quality = ist.Quality;
  item.Rate = ist.ToWorkRate;
  item.Channels = ist.ToWorkChannels;
  item.StopSeen = StopRequested();
  for (int other : Run->Pipeline->ForeignClocks)
    item.Clocks.emplace_back(other, Run->InputStreamTable[other]->FramePts);
  return item;
}

TStageItem TCustomFFmpeg::ReportItem() const {
  TStageItem item;
  item.Kind = TStageItem::kReport;
  item.Report = std::make_unique<TReportSnapshot>();
  TReportSnapshot& snapshot = *item.Report;
  const size_t count = Run->OutputStreamTable.size();
  snapshot.FrameNumber.assign(count, 0);
  snapshot.SyncOpts.assign(count, 0);
  snapshot.SourcePts.assign(count, 0);
  for (size_t i = 0; i < count; ++i) {
    const TOutputStreamState& ost = *Run->OutputStreamTable[i];
    snapshot.SourcePts[i] = Run->InputStreamTable[ost.SourceIndex]->Pts;
    // Copied streams are counted where they are read.
    if (!ost.EncodingNeeded) {
      snapshot.FrameNumber[i] = ost.FrameNumber;
      snapshot.SyncOpts[i] = ost.SyncOpts;
    }
  }
  return item;
}

int TCustomFFmpeg::OutputIndexOf(const TOutputStreamState& ost) const {
  for (size_t i = 0; i < Run->OutputStreamTable.size(); ++i)
    if (Run->OutputStreamTable[i].get() == &ost) return static_cast<int>(i);
  return -1;
}

bool TCustomFFmpeg::ForwardLog(int level, const std::string& text) {
  const TRunPipeline* p = Run->Pipeline.get();
  if (!p || tl_pipeline != p || (tl_stage != 1 && tl_stage != 2)) return false;
  TStageItem item;
  item.Kind = TStageItem::kLog;
  item.Level = level;
  item.Text = text;
  // A refused line belongs to a run that already failed further down: it is not logged.
  if (tl_stage == 1 && !p->StepsWithReader)
    Run->Pipeline->ToPicture.Push(std::move(item));
  else
    Run->Pipeline->ToWriter.Push(std::move(item));
  return true;
}

const TInputStreamState& TCustomFFmpeg::SyncSource(const TOutputStreamState& ost) const {
  if (Run->Pipeline) return *Run->Pipeline->Shadow[ost.SyncIndex];
  return *Run->InputStreamTable[ost.SyncIndex];
}

bool TCustomFFmpeg::StopSeen() const {
  if (Run->Pipeline && tl_pipeline == Run->Pipeline.get() && (tl_stage == 2 || Run->Pipeline->StepsWithReader))
    return Run->Pipeline->ItemStopSeen;
  return StopRequested();
}

TResult<int64_t> TCustomFFmpeg::SubmitFrame(TOutputStreamState& ost, AVFrame* frame, const char* failure) {
  if (!Run->Pipeline) {
    int64_t bytes = 0;
    const TResult<int> result = EncodeAndWrite(ost, frame, &bytes);
    if (!result) return result.Status();
    if (*result < 0) return TStatus::Refused(failure);
    return bytes;
  }
  TStageItem item;
  item.Kind = TStageItem::kEncode;
  item.Output = OutputIndexOf(ost);
  item.Frame.reset(ff::av_frame_alloc());
  if (!item.Frame) return TStatus::Refused(failure);
  ff::av_frame_move_ref(item.Frame.get(), frame);
  item.Text = failure;
  TESSIVANE_TRY(ToWriterStage(std::move(item)));
  return int64_t{0};
}

TStatus TCustomFFmpeg::FlushOutputsOf(int index) {
  for (auto& ost : Run->OutputStreamTable)
    if (ost->SourceIndex == index && ost->EncodingNeeded) TESSIVANE_TRY(FlushEncoder(*ost));
  return {};
}

// Stage 2: the picture and sound steps, in the order the items come.
void TCustomFFmpeg::PictureStage() {
  TRunPipeline& p = *Run->Pipeline;
  const TStageMark mark(&p, 2);
  TStageFailure failure;
  try {
    TStageItem item;
    while (p.ToPicture.Pop(item)) {
      if (TaskControl) TaskControl->WaitWhilePaused();
      const TStageItem::TKind kind = item.Kind;
      failure.Refusal = PictureStageItem(item);
      if (!failure.Refusal || kind == TStageItem::kEnd || kind == TStageItem::kFailure) break;
      item = TStageItem{};  // the picture goes back to its decoder's pool now
    }
  } catch (...) {
    failure.Thrown = std::current_exception();
  }
  // A refused hand-over means the writer failed first; its failure stands. Anything else goes
  // behind what this stage handed on before, so the writer still writes that first.
  if (failure.Failed() && !p.ToWriter.Aborted()) {
    p.Failure[1] = failure;
    TStageItem item;
    item.Kind = TStageItem::kFailure;
    item.Failure = failure;
    (void)p.ToWriter.Push(std::move(item));
  }
  // Whatever ended this stage, the reading stage stops at its next hand-over.
  p.ToPicture.Abort();
  p.ToWriter.Close();
}

TStatus TCustomFFmpeg::PictureStageItem(TStageItem& item) {
  TRunPipeline& p = *Run->Pipeline;
  switch (item.Kind) {
    case TStageItem::kPicture:
    case TStageItem::kSound: {
      TInputStreamState& shadow = *p.Shadow[static_cast<size_t>(item.Input)];
      shadow.FramePts = item.FramePts;
      shadow.Pts = item.Pts;
      shadow.Quality = item.Quality;
      shadow.ToWorkRate = item.Rate;
      shadow.ToWorkChannels = item.Channels;
      for (const auto& [other, clock] : item.Clocks) p.Shadow[static_cast<size_t>(other)]->FramePts = clock;
      p.ItemStopSeen = item.StopSeen;
      if (item.Kind == TStageItem::kPicture) return PictureStep(shadow, item.Input, item.Frame.get(), item.Outputs);
      return SoundStep(shadow, item.Input, item.Samples.data(), static_cast<int>(item.Samples.size()));
    }
    case TStageItem::kFlushSources:
      p.ItemStopSeen = item.StopSeen;
      return FlushOutputsOf(item.Input);
    case TStageItem::kReport: {
      TReportSnapshot& snapshot = *item.Report;
      for (size_t i = 0; i < Run->OutputStreamTable.size(); ++i) {
        const TOutputStreamState& ost = *Run->OutputStreamTable[i];
        const int type = ost.Encoder->codec_type;
        if (ost.EncodingNeeded && (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO)) {
          snapshot.FrameNumber[i] = ost.FrameNumber;
          snapshot.SyncOpts[i] = ost.SyncOpts;
        }
      }
      snapshot.DupFrames = Run->Picture.DupFrames;
      snapshot.DropFrames = Run->Picture.DropFrames;
      return ToWriterStage(std::move(item));
    }
    default:  // copied packets, subtitles, log lines, the end: on to the writer
      return ToWriterStage(std::move(item));
  }
}

// Stage 3: encoding and writing, and every report and log line of the run.
void TCustomFFmpeg::WriterStage() {
  TRunPipeline& p = *Run->Pipeline;
  const TStageMark mark(&p, 3);
  TStageFailure failure;
  try {
    TStageItem item;
    while (p.ToWriter.Pop(item)) {
      if (TaskControl) TaskControl->WaitWhilePaused();
      if (item.Kind == TStageItem::kEnd) break;
      if (item.Kind == TStageItem::kFailure) {
        failure = item.Failure;
        break;
      }
      failure.Refusal = WriterStageItem(item);
      if (!failure.Refusal) break;
      AnnounceRelease(&p);  // before the item's references go (see AnnounceAcquire)
      item = TStageItem{};
    }
  } catch (...) {
    failure.Thrown = std::current_exception();
  }
  if (failure.Failed()) {
    p.Failure[2] = failure;
    p.ToPicture.Abort();
    p.ToWriter.Abort();
  }
}

TStatus TCustomFFmpeg::WriterStageItem(TStageItem& item) {
  TOutputStreamState* ost = item.Output >= 0 ? Run->OutputStreamTable[static_cast<size_t>(item.Output)].get() : nullptr;
  switch (item.Kind) {
    case TStageItem::kEncode: {
      int64_t bytes = 0;
      const TResult<int> result = EncodeAndWrite(*ost, item.Frame.get(), &bytes);
      if (!result) return result.Status();
      if (*result < 0) return TStatus::Refused(item.Text);
      return {};
    }
    case TStageItem::kFlushEncoder:
      return DrainEncoder(*ost);
    case TStageItem::kPacket:
      if (item.PacketKind == AVMEDIA_TYPE_AUDIO)
        Run->Write.AudioSize += item.Packet->size;
      else if (item.PacketKind == AVMEDIA_TYPE_VIDEO)
        Run->Write.VideoSize += item.Packet->size;
      return WritePacket(*ost, item.Packet.get());
    case TStageItem::kSubtitle:
      return OutputSubtitle(*ost, *Run->InputStreamTable[static_cast<size_t>(item.Input)], item.Subtitle.get(),
                            item.SubtitlePts);
    case TStageItem::kLog:
      DoLog(item.Level, item.Text);
      return {};
    case TStageItem::kReport: {
      TReportSnapshot& snapshot = *item.Report;
      for (size_t i = 0; i < Run->OutputStreamTable.size(); ++i) {
        const TOutputStreamState& out = *Run->OutputStreamTable[i];
        const int type = out.Encoder->codec_type;
        if (out.EncodingNeeded && type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) {
          snapshot.FrameNumber[i] = out.FrameNumber;
          snapshot.SyncOpts[i] = out.SyncOpts;
        }
      }
      ReportProgress(false, &snapshot);
      return {};
    }
    default:
      return {};
  }
}

}  // namespace tessivane
