// The pipelined run's state: the two queues between its three stages, their threads, and what
// each later stage keeps of the earlier stages' state.
//
// Stages and what each owns (TranscodePipeline.cpp):
//  1. reading and decoding, on the run's own thread: the packet chooser, the timestamp
//     corrections, the decoders, the input streams' clocks (TInputStreamState), the copied
//     streams' counters, the pacing of the progress reports;
//  2. the picture and sound steps, on a stage thread: deinterlacing and hooks, frame-rate sync,
//     crop, scale and pad, volume, resampling, audio sync, limiter, the encoders' frames; the
//     encoded streams' FrameNumber, SyncOpts, fifos and the drop and duplicate counters;
//  3. encoding and writing, on a stage thread: the encoders, bitstream filters, the muxers,
//     the byte counters, the progress reports and every log line of the run;
//  4. sound encoding, on a stage thread (when the run encodes sound): the audio encoders. It
//     only encodes: the packets go back to the writer, which writes them in the item's place, so
//     the writer's thread is left with the video encoder and the muxers.
// When asked for (StepsWithReader, the layout kPipelinedStepsWithReader), stage 2 runs on the
// reading thread instead, item by item as it is handed over: the decoded picture is scaled on the
// core that decoded it and only the result crosses to the writer. What stage 2 owns stays the
// same; only its thread changes.
// Every item travels through the queues in the order the serial run handles it, so the encoders
// and muxers are fed in exactly the serial order. What a later stage needs of an earlier stage's
// state is carried by the items (a copy of the input stream's clock, the stop flag as the reader
// saw it, a report's counters), never read across threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/EngineStatus.h"
#include "engine/RunStages.h"
#include "engine/RunTables.h"

namespace tessivane {

// A report's counters as the serial run would see them at the pass that asked for it: each value
// is filled in by the stage that owns it when the marker passes through.
struct TReportSnapshot {
  std::vector<int32_t> FrameNumber;  // per output stream
  std::vector<int64_t> SyncOpts;     // per output stream
  std::vector<int64_t> SourcePts;    // per output stream: its source's clock (us)
  int DupFrames = 0;
  int DropFrames = 0;
};

struct TSubtitleFree {
  void operator()(AVSubtitle* subtitle) const {
    ff::avsubtitle_free(subtitle);
    delete subtitle;
  }
};
using SubtitlePtr = std::shared_ptr<AVSubtitle>;

// How a stage ended the run: a refusal of one of its steps, or an exception (a handler's, or no
// memory), which the run raises again as the serial run would.
struct TStageFailure {
  TStatus Refusal;
  std::exception_ptr Thrown;
  bool Failed() const { return Thrown || !Refusal.Ok(); }
};

// The packets one frame (or the end) gave an encoder on the sound encoding thread, and how the
// encoding ended. Filled by that thread, waited for by the writer when it reaches the item.
class TEncodedBatch {
 public:
  std::vector<PacketPtr> Packets;
  int Result = 0;             // 0 or the library's negative code, as EncodeAndWrite returns it
  std::exception_ptr Thrown;  // an exception of the encoding (no memory)

  // Called by the encoding thread once the fields above are set.
  void Finish() { Settle(false); }
  // Called when the job is dropped unencoded (the run is ending on a failure elsewhere).
  void Abandon() { Settle(true); }
  // Waits until the batch is finished or abandoned; false when abandoned.
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    settled_.wait(lock, [this] { return done_; });
    return !abandoned_;
  }

 private:
  void Settle(bool abandoned) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (done_) return;
      done_ = true;
      abandoned_ = abandoned;
    }
    settled_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable settled_;
  bool done_ = false;
  bool abandoned_ = false;
};

// A job of the sound encoding thread: a frame (none: the end) for output stream Output's encoder.
// A job dropped before it was done (an aborted queue) abandons its batch, so the writer waiting
// for it does not wait for ever.
struct TSoundJob {
  int Output = -1;
  FramePtr Frame;
  std::shared_ptr<TEncodedBatch> Batch;

  TSoundJob() = default;
  TSoundJob(TSoundJob&&) = default;
  TSoundJob& operator=(TSoundJob&& other) noexcept {
    if (this != &other) {
      if (Batch) Batch->Abandon();
      Output = other.Output;
      Frame = std::move(other.Frame);
      Batch = std::move(other.Batch);
    }
    return *this;
  }
  ~TSoundJob() {
    if (Batch) Batch->Abandon();
  }
};

struct TStageItem {
  enum TKind : uint8_t {
    kPicture,       // 1 -> 2: a decoded picture of input stream Input
    kSound,         // 1 -> 2: decoded samples (16-bit interleaved) of input stream Input
    kFlushSources,  // 1 -> 2: the end of input stream Input: what its outputs hold goes out
    kPacket,        // 1 -> 3: a copied packet for output stream Output
    kSubtitle,      // 1 -> 3: a decoded subtitle for output stream Output
    kEncode,        // 2 -> 3: a frame for the encoder of output stream Output (or, with Encoded, its packets)
    kFlushEncoder,  // 2 -> 3: the end of output stream Output's encoder (or, with Encoded, its last packets)
    kLog,           // any -> 3: an engine log line
    kReport,        // 1 -> 3: a progress report
    kFailure,       // any -> 3: the run failed here (Failure)
    kEnd,           // 1 -> 3: the run's end
  };
  TKind Kind = kEnd;
  int Input = -1;
  int Output = -1;
  FramePtr Frame;
  PacketPtr Packet;
  std::shared_ptr<TEncodedBatch> Encoded;  // kEncode, kFlushEncoder: encoded on the sound encoding thread
  std::vector<uint8_t> Samples;
  // The input stream's clock and state as stage 1 left them for this item.
  int64_t FramePts = 0;
  int64_t Pts = 0;
  float Quality = 0.0f;
  int Rate = 0;
  int Channels = 0;
  bool Outputs = true;    // kPicture: the picture reaches the outputs (false: the picture step only)
  bool StopSeen = false;  // StopRequested as stage 1 saw it when it made the item
  std::vector<std::pair<int, int64_t>> Clocks;  // FramePts of the sync streams other than the source
  int PacketKind = 0;                           // kPacket: the source's media type (for the byte counters)
  SubtitlePtr Subtitle;                         // kSubtitle
  int64_t SubtitlePts = 0;
  int Level = 0;  // kLog
  std::string Text;
  std::unique_ptr<TReportSnapshot> Report;
  TStageFailure Failure;  // kFailure
};

struct TRunPipeline {
  // Items between the stages. A few deep: a decoded 1080p picture is 3 MB, and both queues
  // together never hold more than 2 x kQueueDepth items, however long the file.
  static constexpr size_t kQueueDepth = 6;

  TStageQueue<TStageItem> ToPicture{kQueueDepth};      // stage 1 -> stage 2
  TStageQueue<TStageItem> ToWriter{kQueueDepth};       // stage 2 -> stage 3
  TStageQueue<TSoundJob> ToSoundEncoder{kQueueDepth};  // stage 2 -> stage 4

  // The audio encoders run on the sound encoding thread (stage 4); see EncodesOnSoundThread.
  bool SoundEncoder = false;

  // Stage 2's copy of each input stream's clock (FramePts, Pts, Quality, the working sample
  // format) and its own part of the record (IsStart): what the picture and sound steps read.
  std::vector<std::unique_ptr<TInputStreamState>> Shadow;
  // The sync streams that are not their output's source (their clocks travel with each item).
  std::vector<int> ForeignClocks;
  // Stage 2: the stop flag of the item being handled.
  bool ItemStopSeen = false;
  // The picture and sound steps run on the reading thread (no stage 2 thread, ToPicture unused),
  // when the layout asks for it.
  bool StepsWithReader = false;

  // The failure each stage ended with (stage 3's includes one that reached it as an item, and the
  // sound encoding's, which reaches it through the batches): the run reports the first of stage
  // 3, 2, 1 that is set, which is the earliest in the serial order.
  TStageFailure Failure[3];

  // Declared last: destroyed (joined) first, before anything the stage threads use.
  std::unique_ptr<TStageThreads> Threads;

  // Ends both queues at once and waits for the stage threads (every way out of the run).
  void Stop() {
    ToPicture.Abort();
    ToWriter.Abort();
    ToSoundEncoder.Abort();
    if (Threads) Threads->Join();
  }
  ~TRunPipeline() { Stop(); }
};

}  // namespace tessivane
