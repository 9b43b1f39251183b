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

// The streams a sound encoding thread takes: encoded sound. A two-pass log is written as each
// packet comes out of the encoder, so such a stream stays with the writer.
bool SoundThreadEncodes(const TOutputStreamState& ost) {
  return ost.EncodingNeeded && ost.Encoder && ost.Encoder->codec_type == AVMEDIA_TYPE_AUDIO && !ost.LogFile;
}

}  // namespace

bool run::OwnSideData(AVFrame* frame) {
  for (int i = 0; i < frame->nb_side_data; ++i) {
    AVFrameSideData* sd = frame->side_data[i];
    AVBufferRef* copy = ff::av_buffer_alloc(sd->size);
    if (!copy) return false;
    if (sd->size > 0) std::memcpy(copy->data, sd->data, sd->size);
    ff::av_buffer_unref(&sd->buf);
    sd->buf = copy;
    sd->data = copy->data;
  }
  return true;
}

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

bool TTranscodeRun::PipelineWanted() const {
  if (Settings.pipeline != kPipelinedWhenCoresAllow) return Settings.pipeline != kSerialRun;
  const int cores = Engine.ThreadCores > 0 ? Engine.ThreadCores : UsableCores();
  // Codec counts set by hand: the stage threads are all the policy can place.
  if (Settings.threads != kAutoThreads) return cores >= kPipelinedRunThreads;
  return PipelinedRunFits(JobShape(), cores);
}

bool TTranscodeRun::PipelineFits() const {
  if (!PipelineWanted() || OutputStreamTable.empty()) return false;
  // Limits the packet chooser tests against what the encoders have taken so far: the next read
  // would wait for every earlier packet to be written, so the run stays serial.
  if (Settings.t != std::numeric_limits<int64_t>::max() || Settings.fs != 0 || !Settings.vstats_file.empty()) return false;
  for (int kind = kFramesVideo; kind < kFramesSubtitle; ++kind)
    if (Settings.MaxFrames[kind] != std::numeric_limits<int>::max()) return false;
  // Several input files are read by output position unless `isync` reads them by input clock.
  if (!Settings.isync) {
    std::set<int> files;
    for (const auto& ost : OutputStreamTable) files.insert(InputStreamTable[ost->SourceIndex]->FileIndex);
    if (files.size() > 1) return false;
  }
  return true;
}

bool TTranscodeRun::StepsWithReader() const {
  // The picture and sound steps get a thread of their own unless asked otherwise: scaling a 720p
  // picture on another core than the one that decoded it costs a fifth more there (its lines are
  // read from far caches), but with the sound encoded on its own thread the reading thread's
  // decode-and-scale became the longest stage of every job that shrinks its pictures (iPhone:
  // 1.15 s against 0.66 s for 30 s of 720p; docs/benchmarks.md).
  return Settings.pipeline == kPipelinedStepsWithReader;
}

void TTranscodeRun::StartPipeline() {
  auto stages = std::make_unique<TRunPipeline>();
  // Stage 2's copies of the input streams: the fixed fields now, the clock with every item.
  for (const auto& ist : InputStreamTable) {
    auto shadow = std::make_unique<TInputStreamState>();
    shadow->FileIndex = ist->FileIndex;
    shadow->StreamIndex = ist->StreamIndex;
    shadow->Stream = ist->Stream;
    shadow->Decoder = ist->Decoder;
    shadow->DecodingNeeded = ist->DecodingNeeded;
    shadow->IsStart = ist->IsStart;
    shadow->FramePts = ist->FramePts;
    shadow->Pts = ist->Pts;
    stages->Shadow.push_back(std::move(shadow));
  }
  std::set<int> foreign;
  for (const auto& ost : OutputStreamTable)
    if (ost->EncodingNeeded && ost->SyncIndex != ost->SourceIndex) foreign.insert(ost->SyncIndex);
  stages->ForeignClocks.assign(foreign.begin(), foreign.end());

  stages->StepsWithReader = StepsWithReader();
  for (const auto& ost : OutputStreamTable)
    if (SoundThreadEncodes(*ost)) stages->SoundEncoder = true;
  TRunPipeline* p = stages.get();
  Pipeline = std::move(stages);
  Schedule = &PipelinedSchedule;
  tl_pipeline = p;
  tl_stage = 1;
  p->Threads = std::make_unique<TStageThreads>([p] {
    p->ToPicture.Abort();
    p->ToWriter.Abort();
    p->ToSoundEncoder.Abort();
  });
  // The thread policy counts this thread and the three stage threads (kPipelinedRunThreads).
  static_assert(kPipelinedRunThreads == 4, "the reading stage on this thread, three stage threads");
  try {
    if (!p->StepsWithReader) p->Threads->Start([this] { PictureStage(); });
    p->Threads->Start([this] { WriterStage(); });
    if (p->SoundEncoder) p->Threads->Start([this] { SoundEncoderStage(); });
  } catch (...) {
    p->Stop();
    tl_pipeline = nullptr;
    tl_stage = 0;
    Schedule = &SerialSchedule;
    Pipeline.reset();
    throw;
  }
}

TStatus TTranscodeRun::FinishPipeline(TStatus refusal, std::exception_ptr thrown) {
  TRunPipeline& p = *Pipeline;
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
    p.ToSoundEncoder.Close();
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
  Schedule = &SerialSchedule;
  Pipeline.reset();
  if (first.Thrown) std::rethrow_exception(first.Thrown);
  return first.Refusal;
}

namespace {
// A hand-over refused because a later stage failed; that stage's failure is the run's.
TStatus Aborted() { return TStatus::Refused("the run's later stages have ended"); }
}  // namespace

TStatus TTranscodeRun::ToPictureStage(TStageItem&& item) {
  if (Pipeline->StepsWithReader) return PictureStageItem(item);
  if (!Pipeline->ToPicture.Push(std::move(item))) return Aborted();
  return {};
}

TStatus TTranscodeRun::ToWriterStage(TStageItem&& item) {
  if (!Pipeline->ToWriter.Push(std::move(item))) return Aborted();
  return {};
}

TStageItem TTranscodeRun::ClockItem(int kind, const TInputStreamState& ist, int index) const {
  TStageItem item;
  item.Kind = static_cast<TStageItem::TKind>(kind);
  item.Input = index;
  item.FramePts = ist.FramePts;
  item.Pts = ist.Pts;
  item.Quality = ist.Quality;
  item.Rate = ist.ToWorkRate;
  item.Channels = ist.ToWorkChannels;
  item.StopSeen = Engine.StopRequested();
  for (int other : Pipeline->ForeignClocks)
    item.Clocks.emplace_back(other, InputStreamTable[other]->FramePts);
  return item;
}

TStageItem TTranscodeRun::ReportItem() const {
  TStageItem item;
  item.Kind = TStageItem::kReport;
  item.Report = std::make_unique<TReportSnapshot>();
  TReportSnapshot& snapshot = *item.Report;
  const size_t count = OutputStreamTable.size();
  snapshot.FrameNumber.assign(count, 0);
  snapshot.SyncOpts.assign(count, 0);
  snapshot.SourcePts.assign(count, 0);
  for (size_t i = 0; i < count; ++i) {
    const TOutputStreamState& ost = *OutputStreamTable[i];
    snapshot.SourcePts[i] = InputStreamTable[ost.SourceIndex]->Pts;
    // Copied streams are counted where they are read.
    if (!ost.EncodingNeeded) {
      snapshot.FrameNumber[i] = ost.FrameNumber;
      snapshot.SyncOpts[i] = ost.SyncOpts;
    }
  }
  return item;
}

int TTranscodeRun::OutputIndexOf(const TOutputStreamState& ost) const {
  for (size_t i = 0; i < OutputStreamTable.size(); ++i)
    if (OutputStreamTable[i].get() == &ost) return static_cast<int>(i);
  return -1;
}

bool TTranscodeRun::ForwardLog(int level, const std::string& text) {
  const TRunPipeline* p = Pipeline.get();
  if (!p || tl_pipeline != p || (tl_stage != 1 && tl_stage != 2)) return false;
  TStageItem item;
  item.Kind = TStageItem::kLog;
  item.Level = level;
  item.Text = text;
  // A refused line belongs to a run that already failed further down: it is not logged.
  if (tl_stage == 1 && !p->StepsWithReader)
    Pipeline->ToPicture.Push(std::move(item));
  else
    Pipeline->ToWriter.Push(std::move(item));
  return true;
}

// ---- the pipelined schedule: every hand-over between two stages is a queued item.

TStatus TTranscodeRun::TPipelinedSchedule::Picture(TInputStreamState& ist, int index, AVFrame* picture, bool outputs) {
  TStageItem item = Run.ClockItem(TStageItem::kPicture, ist, index);
  item.Outputs = outputs;
  item.Frame.reset(ff::av_frame_alloc());
  if (!item.Frame) return TStatus::Refused("av_mallocz fail");
  ff::av_frame_move_ref(item.Frame.get(), picture);
  // The decoder keeps some side data buffers for later pictures: the picture stage gets copies.
  if (!run::OwnSideData(item.Frame.get())) return TStatus::Refused("av_mallocz fail");
  return Run.ToPictureStage(std::move(item));
}

TStatus TTranscodeRun::TPipelinedSchedule::Sound(TInputStreamState& ist, int index, uint8_t* samples, int size) {
  TStageItem item = Run.ClockItem(TStageItem::kSound, ist, index);
  item.Samples.assign(samples, samples + size);
  return Run.ToPictureStage(std::move(item));
}

TStatus TTranscodeRun::TPipelinedSchedule::SourceEnd(TInputStreamState&, int index) {
  TStageItem item;
  item.Kind = TStageItem::kFlushSources;
  item.Input = index;
  item.StopSeen = Run.Engine.StopRequested();
  return Run.ToPictureStage(std::move(item));
}

TStatus TTranscodeRun::TPipelinedSchedule::CopiedPacket(TOutputStreamState& ost, int kind, AVPacket* packet) {
  TStageItem item;
  item.Kind = TStageItem::kPacket;
  item.Output = Run.OutputIndexOf(ost);
  item.PacketKind = kind;
  item.Packet = PacketPtr::Alloc();
  if (!item.Packet) return TStatus::Refused("av_mallocz fail");
  ff::av_packet_move_ref(item.Packet.get(), packet);
  // The writer gets the data of its own: the reader's packet goes back to the demuxer on this
  // thread, and a buffer both threads let go of would be freed by whichever comes last.
  if (ff::av_packet_make_writable(item.Packet.get()) < 0) return TStatus::Refused("av_mallocz fail");
  return Run.ToPictureStage(std::move(item));
}

TStatus TTranscodeRun::TPipelinedSchedule::Subtitle(TOutputStreamState& ost, TInputStreamState&, int index,
                                                    const SubtitlePtr& subtitle, int64_t pts) {
  // The writer stage encodes it for every output, one after the other.
  TStageItem item;
  item.Kind = TStageItem::kSubtitle;
  item.Input = index;
  item.Output = Run.OutputIndexOf(ost);
  item.Subtitle = subtitle;
  item.SubtitlePts = pts;
  return Run.ToPictureStage(std::move(item));
}

TStatus TTranscodeRun::TPipelinedSchedule::Report() { return Run.ToPictureStage(Run.ReportItem()); }

TResult<int64_t> TTranscodeRun::TPipelinedSchedule::Frame(TOutputStreamState& ost, AVFrame* frame,
                                                          const char* failure) {
  FramePtr own(ff::av_frame_alloc());
  if (!own) return TStatus::Refused(failure);
  ff::av_frame_move_ref(own.get(), frame);
  // The encoder's thread gets side data that no buffer of this stage shares (see OwnSideData).
  if (!run::OwnSideData(own.get())) return TStatus::Refused(failure);
  TESSIVANE_TRY(Run.ToEncoderStage(ost, std::move(own), failure));
  return int64_t{0};
}

TStatus TTranscodeRun::TPipelinedSchedule::EncoderEnd(TOutputStreamState& ost) {
  return Run.ToEncoderStage(ost, nullptr, nullptr);
}

const TInputStreamState& TTranscodeRun::TPipelinedSchedule::SyncSource(const TOutputStreamState& ost) const {
  return *Run.Pipeline->Shadow[ost.SyncIndex];
}

bool TTranscodeRun::TPipelinedSchedule::StopSeen() const {
  const TRunPipeline* p = Run.Pipeline.get();
  if (tl_pipeline == p && (tl_stage == 2 || p->StepsWithReader)) return p->ItemStopSeen;
  return Run.Engine.StopRequested();
}

const void* TTranscodeRun::TPipelinedSchedule::HandOverKey() const { return Run.Pipeline.get(); }

bool TTranscodeRun::EncodesOnSoundThread(const TOutputStreamState& ost) const {
  return Pipeline && Pipeline->SoundEncoder && SoundThreadEncodes(ost);
}

TStatus TTranscodeRun::ToEncoderStage(TOutputStreamState& ost, FramePtr frame, const char* failure) {
  TStageItem item;
  item.Kind = frame ? TStageItem::kEncode : TStageItem::kFlushEncoder;
  item.Output = OutputIndexOf(ost);
  if (failure) item.Text = failure;
  if (!EncodesOnSoundThread(ost)) {
    item.Frame = std::move(frame);
    return ToWriterStage(std::move(item));
  }
  // The writer gets the item's place in the order first, the sound encoding thread the frame.
  // The writer waits for the packets only when it reaches the item; the sound thread waits for
  // nothing but its jobs, so neither can hold up the other for ever.
  TSoundJob job;
  job.Output = item.Output;
  job.Frame = std::move(frame);
  job.Batch = std::make_shared<TEncodedBatch>();
  item.Encoded = job.Batch;
  TESSIVANE_TRY(ToWriterStage(std::move(item)));
  if (!Pipeline->ToSoundEncoder.Push(std::move(job))) return Aborted();
  return {};
}

// Stage 4: the audio encoders, job by job in the order stage 2 made them.
void TTranscodeRun::SoundEncoderStage() {
  TRunPipeline& p = *Pipeline;
  const TStageMark mark(&p, 4);
  TSoundJob job;
  while (p.ToSoundEncoder.Pop(job)) {
    if (Engine.TaskControl) Engine.TaskControl->WaitWhilePaused();
    TEncodedBatch& batch = *job.Batch;
    TOutputStreamState& ost = *OutputStreamTable[static_cast<size_t>(job.Output)];
    bool failed = false;
    try {
      const TResult<int> result = EncodeFrame(ost, job.Frame.get(), [&batch](AVPacket* packet) {
        PacketPtr kept = PacketPtr::Alloc();
        if (!kept) throw std::bad_alloc();
        ff::av_packet_move_ref(kept.get(), packet);
        batch.Packets.push_back(std::move(kept));
        return TStatus();
      });
      batch.Result = result ? *result : AVERROR(ENOMEM);
    } catch (...) {
      batch.Thrown = std::current_exception();
      failed = true;
    }
    AnnounceRelease(&p);  // before the frame's references go (see AnnounceAcquire)
    job.Frame.reset();
    batch.Finish();
    job.Batch.reset();
    // The writer raises the exception in its place; what is queued behind it is not encoded.
    if (failed) break;
  }
  p.ToSoundEncoder.Abort();
}

TResult<int> TTranscodeRun::WriteEncodedBatch(TOutputStreamState& ost, TEncodedBatch& batch, int64_t* bytes) {
  *bytes = 0;
  if (!batch.Wait()) return Aborted();
  if (batch.Thrown) std::rethrow_exception(batch.Thrown);
  for (PacketPtr& packet : batch.Packets) TESSIVANE_TRY(WriteEncoded(ost, packet.get(), bytes));
  batch.Packets.clear();
  return batch.Result;
}

TStatus TTranscodeRun::FlushOutputsOf(int index) {
  for (auto& ost : OutputStreamTable)
    if (ost->SourceIndex == index && ost->EncodingNeeded) TESSIVANE_TRY(FlushEncoder(*ost));
  return {};
}

// Stage 2: the picture and sound steps, in the order the items come.
void TTranscodeRun::PictureStage() {
  TRunPipeline& p = *Pipeline;
  const TStageMark mark(&p, 2);
  TStageFailure failure;
  try {
    TStageItem item;
    while (p.ToPicture.Pop(item)) {
      if (Engine.TaskControl) Engine.TaskControl->WaitWhilePaused();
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
  // Whatever ended this stage, the reading stage stops at its next hand-over. The sound jobs
  // handed on before still get encoded: the writer waits for them in their places.
  p.ToPicture.Abort();
  p.ToWriter.Close();
  p.ToSoundEncoder.Close();
}

TStatus TTranscodeRun::PictureStageItem(TStageItem& item) {
  TRunPipeline& p = *Pipeline;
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
      for (size_t i = 0; i < OutputStreamTable.size(); ++i) {
        const TOutputStreamState& ost = *OutputStreamTable[i];
        const int type = ost.Encoder->codec_type;
        if (ost.EncodingNeeded && (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO)) {
          snapshot.FrameNumber[i] = ost.FrameNumber;
          snapshot.SyncOpts[i] = ost.SyncOpts;
        }
      }
      snapshot.DupFrames = Picture.DupFrames;
      snapshot.DropFrames = Picture.DropFrames;
      return ToWriterStage(std::move(item));
    }
    default:  // copied packets, subtitles, log lines, the end: on to the writer
      return ToWriterStage(std::move(item));
  }
}

// Stage 3: encoding and writing, and every report and log line of the run.
void TTranscodeRun::WriterStage() {
  TRunPipeline& p = *Pipeline;
  const TStageMark mark(&p, 3);
  TStageFailure failure;
  try {
    TStageItem item;
    while (p.ToWriter.Pop(item)) {
      if (Engine.TaskControl) Engine.TaskControl->WaitWhilePaused();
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
    p.ToSoundEncoder.Abort();
  }
}

TStatus TTranscodeRun::WriterStageItem(TStageItem& item) {
  TOutputStreamState* ost = item.Output >= 0 ? OutputStreamTable[static_cast<size_t>(item.Output)].get() : nullptr;
  switch (item.Kind) {
    case TStageItem::kEncode: {
      int64_t bytes = 0;
      const TResult<int> result = item.Encoded ? WriteEncodedBatch(*ost, *item.Encoded, &bytes)
                                               : EncodeAndWrite(*ost, item.Frame.get(), &bytes);
      if (!result) return result.Status();
      if (*result < 0) return TStatus::Refused(item.Text);
      return {};
    }
    case TStageItem::kFlushEncoder:
      return DrainEncoder(*ost, item.Encoded.get());
    case TStageItem::kPacket:
      return WriteCopiedPacket(*ost, item.PacketKind, item.Packet.get());
    case TStageItem::kSubtitle:
      return OutputSubtitle(*ost, *InputStreamTable[static_cast<size_t>(item.Input)], item.Subtitle.get(),
                            item.SubtitlePts);
    case TStageItem::kLog:
      Engine.DoLog(item.Level, item.Text);
      return {};
    case TStageItem::kReport: {
      TReportSnapshot& snapshot = *item.Report;
      for (size_t i = 0; i < OutputStreamTable.size(); ++i) {
        const TOutputStreamState& out = *OutputStreamTable[i];
        const int type = out.Encoder->codec_type;
        if (out.EncodingNeeded && type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) {
          snapshot.FrameNumber[i] = out.FrameNumber;
          snapshot.SyncOpts[i] = out.SyncOpts;
        }
      }
      ReportProgress(false, snapshot);
      return {};
    }
    default:
      return {};
  }
}

}  // namespace tessivane
