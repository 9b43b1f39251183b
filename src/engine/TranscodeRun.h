// The run of one task (TTranscodeRun): set-up, packet loop, the picture and sound steps,
// encoding and writing, progress, the loudness pass, metadata and the copy decisions. Made by
// TCustomFFmpeg::Transcode for one run and destroyed when it ends, whatever the way out.
//
// What it reads and what it owns: the settings as const (TEngineSettings), the open files it
// receives (TOpenFiles: format contexts, decoder contexts, output stream setups, the open-codec
// registry it keeps for CloseOpenCodecs), and the engine (TCustomFFmpeg) only for the task's
// notifications, control and frame hooks. It writes nothing into the settings; what it works out
// for itself (the bit buffer size, the scaler flags, the codec threads) is its own, and what
// outlives it is its result record (TRunResult, RunResult.h), which the engine keeps as LastRun.
//
// Ownership: the run owns its tables and every helper their records hold (scalers, resamplers,
// fifos, work frames, statistics files, bitstream filters), the work buffers of the picture and
// sound steps and the frame hooks' buffers, scalers and bitmap. It does not own the library
// objects the records point at: the format contexts, streams and codec contexts belong to the
// open files and outlive the run; the run opens and closes the codecs.
//
// Threads: the run is used by the thread that runs the task (and, pipelined, its stage threads;
// RunPipeline.h). Each step of the run keeps its own state in its own part below (reading and
// decoding, the picture step, the sound step, encoding and writing, progress); the run tables
// are read by every step.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/CustomFFmpeg.h"
#include "engine/RunPipeline.h"
#include "engine/RunResult.h"
#include "engine/RunTables.h"

namespace tessivane {

// The picture step's state (deinterlacing and the frame hooks, HookPicture.cpp). The buffers and
// scaler contexts are made on first need and reused for every later picture, so a steady stream
// allocates nothing per picture.
struct THookState {
  AvBufferPtr HookBuffer;  // the processed copy of the picture
  int HookBufferSize = 0;
  AvBufferPtr HookRgbBuffer;  // the picture as 24-bit BGR, when the hook needs a conversion
  int HookRgbBufferSize = 0;
  std::unique_ptr<THookBitmap> HookBitmap;  // handed to the custom hook
  SwsContextPtr ToRgbContext;
  SwsContextPtr FromRgbContext;
  int HookFrameNumber = 0;  // pictures seen so far
  THookAction HookAction = haContinue;
  int HookRangeIndex = 0;  // the hook range the last picture fell into
};

// A cover picture stream CarryMetaData added: output file, stream index in it, source stream.
struct TCoverStream {
  int FileIndex = 0;
  int StreamIndex = 0;
  const AVStream* Source = nullptr;  // not owned (a stream of input #0)
};

// How the steps of a run are joined: the one difference between the serial and the pipelined
// run. Each step is written once, as a function of its input, and hands what it made on through
// this interface; the serial schedule calls the next step in place, the pipelined schedule
// (TranscodePipeline.cpp) moves it into the next stage's queue. What a step reads of another
// stage's state comes from here as well, so no step asks which run it is in.
class TRunSchedule {
 public:
  virtual ~TRunSchedule() = default;
  // Reading and decoding -> the picture and sound steps: a decoded picture (`outputs` false:
  // before the start, it only passes the picture step), decoded samples (16-bit interleaved,
  // ist.ToWorkRate and ToWorkChannels), the end of input stream `index`.
  virtual TStatus Picture(TInputStreamState& ist, int index, AVFrame* picture, bool outputs) = 0;
  virtual TStatus Sound(TInputStreamState& ist, int index, uint8_t* samples, int size) = 0;
  virtual TStatus SourceEnd(TInputStreamState& ist, int index) = 0;
  // Reading -> writing: a copied packet of media type `kind`, ready for the output stream (its
  // data taken or unreferenced, `packet` is free for the next one); a decoded subtitle.
  virtual TStatus CopiedPacket(TOutputStreamState& ost, int kind, AVPacket* packet) = 0;
  virtual TStatus Subtitle(TOutputStreamState& ost, TInputStreamState& ist, int index, const SubtitlePtr& subtitle,
                           int64_t pts) = 0;
  // A progress report asked for by the reading step.
  virtual TStatus Report() = 0;
  // The picture and sound steps -> encoding and writing: a frame for the encoder of `ost`
  // (returns the bytes written, 0 when it is handed on; `failure` is the refusal's message), and
  // the end of that encoder.
  virtual TResult<int64_t> Frame(TOutputStreamState& ost, AVFrame* frame, const char* failure) = 0;
  virtual TStatus EncoderEnd(TOutputStreamState& ost) = 0;
  // What the packet chooser of the reading step sees of an output: its position (seconds) and
  // whether its frame limit is reached.
  virtual double ChooserPosition(const TOutputStreamState& ost) const = 0;
  virtual bool FrameLimitReached(const TOutputStreamState& ost) const = 0;
  // The record whose clock output stream `ost` follows, as the picture and sound steps see it.
  virtual const TInputStreamState& SyncSource(const TOutputStreamState& ost) const = 0;
  // StopRequested as the step at hand sees it (in a pipelined picture step: as it was when the
  // picture was read).
  virtual bool StopSeen() const = 0;
  // What a work picture handed to another thread is announced under (AnnounceAcquire); none
  // when nothing crosses a thread.
  virtual const void* HandOverKey() const = 0;
};

class TTranscodeRun {
 public:
  TTranscodeRun(const TEngineSettings& settings, TOpenFiles& files, TCustomFFmpeg& engine);
  TTranscodeRun(const TTranscodeRun&) = delete;
  TTranscodeRun& operator=(const TTranscodeRun&) = delete;

  // The whole run: set-up, packet loop, drains, trailers, the last report and the codecs'
  // closing. A refusal of any step is its result.
  TStatus Execute();
  // What the run leaves for the task's owner (complete once Execute has returned; the counters
  // also after a failure, see TakeResult).
  TRunResult TakeResult();
  // True when a line logged on this thread goes down the pipeline (stages 1 and 2 of a pipelined
  // run); the writer stage logs it in its place in the serial order.
  bool ForwardLog(int level, const std::string& text);

  // Deinterlacing and the frame hooks of one decoded picture (HookPicture.cpp), before the
  // outputs see it. It may replace the picture's planes.
  void PrepareDecodedPicture(TInputStreamState& ist, AVFrame* picture);

  // The bit buffer size a run starts with, before the outputs' pictures enlarge it.
  static constexpr int kInitialBitBufferSize = 262144;

 private:
  const TEngineSettings& Settings;
  TOpenFiles& Files;
  TCustomFFmpeg& Engine;  // notifications, task control, frame hooks
  TRunResult Result;

  // What the run works out for itself from the settings and the files.
  int BitBufferSize = kInitialBitBufferSize;  // the largest video picture of the outputs
  int SwsFlags = 4;            // the scalers' flags (sws_flags, or the scale option context's)
  TJobThreads CodecThreads;    // the video decoder's and encoder's thread counts of this run
  cpu_set_t RunCores{};        // the processors the run started on (its process's share)

  // ---- the run tables (every step reads them; each record is written by the step it serves)
  std::vector<TInputFileState> InputFileTable;
  std::vector<std::unique_ptr<TInputStreamState>> InputStreamTable;
  std::vector<std::unique_ptr<TOutputStreamState>> OutputStreamTable;

  // ---- reading and decoding
  struct TDecodePart {
    std::vector<uint8_t> SampleBuffer;  // decoded samples, 16-bit interleaved
  } Decode;

  // ---- the picture step: frame-rate sync, hooks, crop, scale, pad
  struct TPicturePart {
    THookState Hooks;
    int DupFrames = 0;
    int DropFrames = 0;
  } Picture;

  // ---- the sound step: resampling, sync, loudness limiter, encoder frames
  struct TSoundPart {
    std::vector<uint8_t> AudioBuffer;     // resampler output / one encoder frame
    std::vector<uint8_t> SilenceBuffer;   // silence followed by the samples, when padding
    std::vector<int16_t> LimitedSamples;  // the limiter's output, on its way to the encoder
    const TOutputStreamState* LoudnessReportStream = nullptr;  // the stream Result.Loudness describes
    // The loudness of what that stream gives its encoder, and why it would miss the target as
    // the measuring pass foresaw (None: it should reach it).
    std::unique_ptr<TLoudnessMeter> WrittenMeter;
    TLoudnessReport::TShortfall ForeseenShortfall = TLoudnessReport::TShortfall::None;
    double WrittenAim = 0.0;  // the loudness it should have: the target, moved by the volume (LUFS)
  } Sound;

  // ---- encoding and writing
  struct TWritePart {
    std::vector<uint8_t> SubtitleBuffer;
    std::vector<TCoverStream> CoverStreams;
    int64_t VideoSize = 0;  // bytes of video packets written
    int64_t AudioSize = 0;  // bytes of audio packets written
    int64_t ExtraSize = 0;  // bytes of encoder extra data
  } Write;

  // ---- progress reports
  struct TProgressPart {
    int64_t TimerStart = 0;  // us, when the packet loop started
    std::array<int, 52> QpHistogram{};
  } Progress;

  // ---- the two schedules (TRunSchedule): the serial one (TranscodeLoop.cpp) and the pipelined
  // one (TranscodePipeline.cpp, while the stages run).
  class TSerialSchedule final : public TRunSchedule {
   public:
    explicit TSerialSchedule(TTranscodeRun& run) : Run(run) {}
    TStatus Picture(TInputStreamState& ist, int index, AVFrame* picture, bool outputs) override;
    TStatus Sound(TInputStreamState& ist, int index, uint8_t* samples, int size) override;
    TStatus SourceEnd(TInputStreamState& ist, int index) override;
    TStatus CopiedPacket(TOutputStreamState& ost, int kind, AVPacket* packet) override;
    TStatus Subtitle(TOutputStreamState& ost, TInputStreamState& ist, int index, const SubtitlePtr& subtitle,
                     int64_t pts) override;
    TStatus Report() override;
    TResult<int64_t> Frame(TOutputStreamState& ost, AVFrame* frame, const char* failure) override;
    TStatus EncoderEnd(TOutputStreamState& ost) override;
    double ChooserPosition(const TOutputStreamState& ost) const override;
    bool FrameLimitReached(const TOutputStreamState& ost) const override;
    const TInputStreamState& SyncSource(const TOutputStreamState& ost) const override;
    bool StopSeen() const override;
    const void* HandOverKey() const override { return nullptr; }

   private:
    TTranscodeRun& Run;
  };
  class TPipelinedSchedule final : public TRunSchedule {
   public:
    explicit TPipelinedSchedule(TTranscodeRun& run) : Run(run) {}
    TStatus Picture(TInputStreamState& ist, int index, AVFrame* picture, bool outputs) override;
    TStatus Sound(TInputStreamState& ist, int index, uint8_t* samples, int size) override;
    TStatus SourceEnd(TInputStreamState& ist, int index) override;
    TStatus CopiedPacket(TOutputStreamState& ost, int kind, AVPacket* packet) override;
    TStatus Subtitle(TOutputStreamState& ost, TInputStreamState& ist, int index, const SubtitlePtr& subtitle,
                     int64_t pts) override;
    TStatus Report() override;
    TResult<int64_t> Frame(TOutputStreamState& ost, AVFrame* frame, const char* failure) override;
    TStatus EncoderEnd(TOutputStreamState& ost) override;
    double ChooserPosition(const TOutputStreamState&) const override { return 0.0; }
    bool FrameLimitReached(const TOutputStreamState&) const override { return false; }
    const TInputStreamState& SyncSource(const TOutputStreamState& ost) const override;
    bool StopSeen() const override;
    const void* HandOverKey() const override;

   private:
    TTranscodeRun& Run;
  };
  TSerialSchedule SerialSchedule{*this};
  TPipelinedSchedule PipelinedSchedule{*this};
  // The schedule in force: the pipelined one from StartPipeline until the stages are joined.
  TRunSchedule* Schedule = &SerialSchedule;

  // ---- the stages of a pipelined run (none for a serial one). Declared last: its threads are
  // stopped and joined before anything above, which they use, goes.
  std::unique_ptr<TRunPipeline> Pipeline;

  // Index in InputStreamTable of the first free stream of `kind` listed by program `programId`, or -1.
  int FindProgramStream(int programId, int kind);
  // Progress and statistics (ProgressReport.cpp)
  // A report of `counters`: the counters as of the pass that asked for it (a pipelined run's
  // stages fill them in as the report passes, the serial run takes them as they stand).
  void ReportProgress(bool lastReport, const TReportSnapshot& counters);
  // The counters as they stand now (on the run's thread, outside the stages).
  TReportSnapshot Counters() const;
  TStatus WriteVideoStats(TOutputStreamState& ost, int frameSize);
  TStatus TranscodeSetup();
  TStatus TranscodeLoop();
  TStatus ChooseSources();
  TStatus PrepareOutputStream(TOutputStreamState& ost);
  TStatus PrepareStreamCopy(TOutputStreamState& ost, TInputStreamState& ist);
  // copy_compatible (CopyCompatible.cpp): "" when the stream, set up for encoding, may be copied
  // instead; else the first condition it misses ("codec", "size", "bit rate" ...).
  std::string StreamMisfit(const TOutputStreamState& ost, const TInputStreamState& ist,
                           const TOutputStreamSetup& setup) const;
  TStatus PrepareEncoder(TOutputStreamState& ost, TInputStreamState& ist);
  // The crop, pad and scale plan of a video output stream (VideoPlan.cpp).
  TStatus PrepareVideoPlan(TOutputStreamState& ost, TInputStreamState& ist);
  // An HDR output's mastering display and light levels as the stream's side data (VideoPlan.cpp).
  void CarryHdrMetadata(TOutputStreamState& ost);
  // burn_subtitles / burn_subtitles_file: the subtitles filter or the picture subtitles' events of
  // a video output stream, and the filters made for its pictures.
  TStatus PlanBurntSubtitles(TOutputStreamState& ost, TInputStreamState& ist);
  // The first video output's HDR handling into the run's result.
  void NoteVideoOutcome(const TOutputStreamState& ost);
  // The picture step of the filters and burnt-in picture subtitles (VideoOutput.cpp): the
  // picture to go on with (the same one when there is nothing to do), null when the filters gave
  // nothing back.
  TResult<AVFrame*> FilterPicture(TOutputStreamState& ost, TInputStreamState& ist, AVFrame* picture);
  // The two-pass statistics file of an output stream (PassStatistics.cpp).
  TStatus OpenPassStatistics(TOutputStreamState& ost);
  // The bounds of a video stream's frame-rate sync (the longest gap duplicates fill, the length
  // they may reach), from the source's declared duration and the job's recording time.
  void SetSyncBounds(TOutputStreamState& ost, const TInputStreamState& ist) const;
  static constexpr double kMaxSyncGapSeconds = 10.0;
  static constexpr double kMinDeclaredBitRate = 1000.0;  // bits/s
  TStatus OpenEncodersAndDecoders();
  // The codec thread counts of this run: the policy's for kAutoThreads, else `threads`.
  TJobThreads PlanCodecThreads() const;
  // What the thread policy needs to know of this job (its video encoder, sizes, threaded codecs).
  TJobShape JobShape() const;
  TStatus OpenDecoder(TInputStreamState& ist);
  TStatus CopyMetaData();
  // carry_metadata / date_from_file (MetaDataCarry.cpp): tags, recording time, chapters and the
  // cover picture stream of input #0 into every output, before the headers are written.
  TStatus CarryMetaData();
  // Between the muxer's set-up and its header: the source's "encoder" tag (carry_metadata) in
  // place of the libraries' own, or no tag at all (strip_metadata).
  void FinishHeaderMetaData(AVFormatContext* oc);
  // loudness (LoudnessPass.cpp): measures the source of every encoded audio stream and gives the
  // stream its gain and limiter; fills Result.Loudness.
  TStatus PrepareLoudness();
  // Decodes the source of `ost` once more, from the start time for the recording time, and hands
  // its samples to `sink` as interleaved floats in the output's channels and rate. Reports its
  // progress as the measuring phase.
  TStatus ReadSourceAudio(const TOutputStreamState& ost, const std::function<void(const float*, size_t)>& sink);
  // The cover pictures CarryMetaData gave the outputs, written once right after the headers.
  TStatus WriteCoverPictures();
  TStatus WriteHeaders();
  void CloseRunCodecs();
  TResult<int> ProcessInputPacket(TInputStreamState& ist, int index, AVPacket* packet);
  TResult<int> DecodePacket(TInputStreamState& ist, int index, const AVPacket* packet);
  TStatus HandleDecodedAudio(TInputStreamState& ist, int index, AVFrame* frame);
  TStatus HandleDecodedVideo(TInputStreamState& ist, int index, AVFrame* frame);
  TStatus HandleDecodedSubtitle(TInputStreamState& ist, int index, const AVPacket* packet);
  TStatus CopyPacketToOutputs(TInputStreamState& ist, int index, const AVPacket* packet);
  TStatus FlushEncoder(TOutputStreamState& ost);
  // Sends one frame (none: drain) to the output stream's encoder and writes every packet it gives
  // back. Returns 0 or a negative library code; `bytes` receives the sizes of the packets written.
  TResult<int> EncodeAndWrite(TOutputStreamState& ost, const AVFrame* frame, int64_t* bytes);
  // The encoding half: sends the frame (none: drain) and hands every packet that comes back, in
  // the stream's time base, to `take`. Returns 0 or a negative library code.
  TResult<int> EncodeFrame(TOutputStreamState& ost, const AVFrame* frame,
                           const std::function<TStatus(AVPacket*)>& take);
  // The writing half: counts an encoded packet's bytes (and a picture's quality) and writes it.
  TStatus WriteEncoded(TOutputStreamState& ost, AVPacket* packet, int64_t* bytes);
  TStatus OutputAudioSamples(TOutputStreamState& ost, TInputStreamState& ist, const uint8_t* buf, int size);
  TStatus EncodeAudioBlock(TOutputStreamState& ost, const uint8_t* samples, int sampleCount);
  TStatus PushResampled(TOutputStreamState& ost, const uint8_t* data, int bytes);
  // At the end of the sound: what the stream's resampler still holds, on to the encoder.
  TStatus FlushResampler(TOutputStreamState& ost);
  // Samples past the limiter into the meter of what is written, for the stream Result.Loudness
  // describes.
  void MeterWritten(const TOutputStreamState& ost, const std::vector<int16_t>& samples);
  // Samples past the limiter into the fifo or straight to the encoder.
  TStatus QueueForEncoder(TOutputStreamState& ost, const uint8_t* data, int bytes);
  TResult<int> OutputVideoFrame(TOutputStreamState& ost, TInputStreamState& ist, AVFrame* picture);
  // At the end of a slide show's stream (HoldFrames > 1): its last picture for the rest of its own
  // duration, as the sync held every picture before it.
  TStatus HoldLastPicture(TOutputStreamState& ost);
  TStatus OutputSubtitle(TOutputStreamState& ost, TInputStreamState& ist, AVSubtitle* subtitle, int64_t pts);
  TStatus WritePacket(TOutputStreamState& ost, AVPacket* packet);
  double OutputPosition(const TOutputStreamState& ost) const;
  // The same from a copy of the values other stages own (the output position in frames or samples
  // and the source's clock).
  double OutputPosition(const TOutputStreamState& ost, int64_t syncOpts, int64_t sourcePts) const;

  // ---- the pipelined run (TranscodePipeline.cpp)
  // True when this run may be pipelined: asked for, and no limit that needs the encoders' answer
  // before the next packet is read (a recording time, frame or file-size limit, several input
  // files chosen by output position, video statistics).
  bool PipelineFits() const;
  // The `pipeline` setting resolved for this job: true for a pipelined run (when it fits).
  bool PipelineWanted() const;
  // True when the picture and sound steps run on the reading thread (no stage thread of their
  // own): the layout kPipelinedStepsWithReader asks for it.
  bool StepsWithReader() const;
  // Starts the stage threads of the picture and sound steps (unless StepsWithReader), of encoding
  // and writing, and of the sound encoding (when the run encodes sound).
  void StartPipeline();
  // Sends the end down the stages (or stage 1's own refusal or exception, behind what was queued
  // before it), waits for them and returns the failure that ended the run first in the serial
  // order: a refusal as its status, an exception raised again.
  TStatus FinishPipeline(TStatus refusal, std::exception_ptr thrown);
  // Stage 1's and stage 2's hand-overs to the next stage (wait while the queue is full; refused
  // when a later stage has failed and the queues are aborted).
  TStatus ToPictureStage(struct TStageItem&& item);
  TStatus ToWriterStage(struct TStageItem&& item);
  // A stage-1 item of input stream `index` carrying the stream's clock as it stands now.
  struct TStageItem ClockItem(int kind, const TInputStreamState& ist, int index) const;
  // A progress report marker with stage 1's counters.
  struct TStageItem ReportItem() const;
  int OutputIndexOf(const TOutputStreamState& ost) const;
  // The packet loop and the drain of the decoders (stage 1 of a pipelined run), and what follows
  // them: trailers, the last report, the codecs' closing.
  TStatus ReadAndDecode();
  TStatus EndRun();
  void PictureStage();
  void WriterStage();
  // One item of each later stage.
  TStatus PictureStageItem(struct TStageItem& item);
  TStatus WriterStageItem(struct TStageItem& item);
  // The picture step of one decoded picture: deinterlacing, hooks, then every output of `index`
  // (`outputs` false: the picture is before the start and only passes the picture step).
  TStatus PictureStep(TInputStreamState& ist, int index, AVFrame* picture, bool outputs);
  // The sound step of decoded samples (16-bit interleaved, ist.ToWorkRate and ToWorkChannels):
  // volume, then every output of `index`.
  TStatus SoundStep(TInputStreamState& ist, int index, uint8_t* samples, int size);
  // The end of input stream `index`: the sound step's remainder and the encoders of its outputs.
  TStatus FlushOutputsOf(int index);
  // The encoder side of FlushEncoder (sends the end, writes what comes back; with `encoded`,
  // writes what the sound encoding thread got back).
  TStatus DrainEncoder(TOutputStreamState& ost, class TEncodedBatch* encoded = nullptr);
  // Stage 4 of a pipelined run: the audio encoders (TRunPipeline::SoundEncoder).
  void SoundEncoderStage();
  // True when the frames of `ost` are encoded on the sound encoding thread.
  bool EncodesOnSoundThread(const TOutputStreamState& ost) const;
  // Hands a frame (none: the end) for the encoder of `ost` on: to the writer, or to the sound
  // encoding thread with the writer keeping its place. `failure` is the refusal's message.
  TStatus ToEncoderStage(TOutputStreamState& ost, FramePtr frame, const char* failure);
  // The writer's side of a batch: waits for it, writes its packets, returns the encoding's result.
  TResult<int> WriteEncodedBatch(TOutputStreamState& ost, class TEncodedBatch& batch, int64_t* bytes);
  // A frame for an encoder, through the schedule: encoded and written now (serial), or moved into
  // the writer stage's queue (its references go with it, so the writer drops the last one of a
  // buffer it read). Returns the bytes written (0 when queued); `failure` is the refusal's message.
  TResult<int64_t> SubmitFrame(TOutputStreamState& ost, AVFrame* frame, const char* failure) {
    return Schedule->Frame(ost, frame, failure);
  }
  // The writing step of a copied packet of media type `kind`: its bytes counted, then written.
  TStatus WriteCopiedPacket(TOutputStreamState& ost, int kind, AVPacket* packet);
  // The record whose clock output stream `ost` follows (stage 2's copy in a pipelined run).
  const TInputStreamState& SyncSource(const TOutputStreamState& ost) const { return Schedule->SyncSource(ost); }
  // StopRequested as the step at hand sees it: in a pipelined run's picture step, the flag as it
  // was when the picture was read.
  bool StopSeen() const { return Schedule->StopSeen(); }
  std::string RunFormat(const char* format, ...) const __attribute__((format(printf, 2, 3)));
};

}  // namespace tessivane
