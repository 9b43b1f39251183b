// TCustomFFmpeg: the transcoding engine of one task.
//
// One instance serves one task. Options (SetOption) collect the settings, OpenInputFile opens the
// input, OpenOutputFile creates the output file and its streams, and the run (Transcode, defined in
// Transcode*.cpp) converts with those settings. Every setting lives in the instance, so engines on
// different threads never share settings; the only process-wide state is the libraries' own (log
// level and callback), LibraryLogLevel() below and tessivane::CodecLock().
//
// Ownership: the engine owns every library object it holds (input and output format contexts, one
// codec context per input and per output stream, the option contexts, the frame hook modules) and
// frees each exactly once through its RAII owner; FreeResources frees them in its fixed order
// earlier. Raw pointers handed out by accessors stay valid until the next FreeResources. What a
// run makes for itself (its tables, buffers, resamplers, scalers, the hooks' working state) is
// owned by the run's state (TRunState, TranscodeRun.h), which lives only during Transcode.
//
// Threads: one engine is used by one thread at a time (the caller's while options are applied, the
// worker's while it runs). Whoever runs the task reaches the run only through its TaskControl
// (stop, pause, pacing) and the notifications (OnLog ...), which the run raises on its thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/EngineSettings.h"
#include "engine/EngineStatus.h"
#include "engine/OptionRows.h"
#include "engine/RunTables.h"
#include "engine/ThreadPolicy.h"
#include "medialib/MediaLib.h"
#include "medialib/Owners.h"

namespace tessivane {

struct TRunState;

// Codec kinds in the engine's order (the libraries' AVMediaType numbering).
inline constexpr int kCodecKindCount = 5;  // video, audio, data, subtitle, attachment

// The libraries' fixed-quality scale (lambda per quantiser step).
inline constexpr int kQP2Lambda = 118;

// Engine log levels: -1 a failure that ends a run, 0 errors and warnings, 1 information.
inline constexpr int kLogFatal = -1;
inline constexpr int kLogError = 0;
inline constexpr int kLogInfo = 1;

enum THookAction : int { haContinue = 0, haIgnore = 1, haStop = 2 };

// The 24-bit BGR picture handed to the custom hook. Rows are Stride bytes apart, top row first.
// CanvasLock is held by the engine while the hook handler runs; it is recursive, so a handler that
// takes it around its own drawing does not block on the engine's hold.
struct THookBitmap {
  int Width = 0;
  int Height = 0;
  int BitsPerPixel = 24;
  int Stride = 0;
  std::vector<uint8_t> Pixels;
  std::recursive_mutex CanvasLock;

  uint8_t* ScanLine(int row) { return Pixels.data() + static_cast<size_t>(row) * Stride; }
};

// Picture layout handed to frame hook modules (four planes, as the modules expect).
struct TFrameHookPicture {
  uint8_t* data[4];
  int linesize[4];
};

// Entry points of a frame hook module.
using TFrameHookConfigure = int (*)(void** context, int argc, char* argv[]);
using TFrameHookProcess = void (*)(void* context, TFrameHookPicture* picture, int pix_fmt, int width, int height,
                                   int64_t pts_us);
using TFrameHookRelease = void (*)(void* context);

// One loaded frame hook module with its own context.
struct TFrameHook {
  std::string FileName;
  void* Context = nullptr;
  TFrameHookProcess Process = nullptr;
  TFrameHookRelease Release = nullptr;
};

// A codec context (owned by the caller) of one kind with the libraries' defaults for that kind:
// options shared by several kinds take the value of this kind ("b" is 200000 for video, where the
// generic defaults leave the audio 128000 of "ab"). Data and attachment contexts keep the generic
// defaults. Null when allocation fails.
CodecContextPtr AllocCodecContextForKind(AVMediaType kind);

// What OpenOutputFile / New*Stream prepared for one output stream. The AVStream itself belongs to
// the output format context; since a 5.1 stream has no codec context of its own, the engine keeps
// one here with every encoder setting filled in. The run opens it (avcodec_open2 with Encoder),
// then copies its parameters to the stream (avcodec_parameters_from_context).
struct TOutputStreamSetup {
  CodecContextPtr Codec;             // encoder settings (owned); for stream copy only kind/channels
  const AVCodec* Encoder = nullptr;  // the encoder chosen for Codec->codec_id (none for stream copy)
  bool StreamCopy = false;           // the stream is copied, not re-encoded
  float Quality = 0.0f;              // fixed quality (qscale * 118) when the fixed-quality flag is set
  std::string BitstreamFilters;      // bitstream filter chain taken from the pending chain of its kind
};

// Process-wide: the libraries' log level as last set by an engine, on the verbosity scale
// (-1 quiet, 0 errors, 1 information, 2 debug, 3 everything). Initially 1.
std::atomic<int>& LibraryLogLevel();
// The libraries' own level (AV_LOG_*) for a verbosity value, and back.
int LibraryLevelFromVerbosity(int verbosity);
int VerbosityFromLibraryLevel(int level);

// The engine relies on every floating-point exception being masked (the default on x86-64, where
// nothing has to be written); true when that holds for the calling thread.
bool FloatingPointExceptionsMasked();

// What a run asks of whoever runs its task: whether to stop, a point at which to wait while the
// task is paused, and how often to report progress. The component's task implements it (the
// engine names no type of the component); a run without one never stops early, never pauses and
// reports every kDefaultProgressIntervalUs.
//
// Threads: StopRequested and ProgressIntervalUs are read by the run's thread while other threads
// ask for a stop, so implementations answer from atomics. WaitWhilePaused is called by the run's
// thread outside every lock of the engine and the libraries.
class TTaskControl {
 public:
  virtual ~TTaskControl() = default;
  // True once the task is asked to stop: the run leaves its loop at the next test and still
  // drains, writes its trailers and gives its last report.
  virtual bool StopRequested() const = 0;
  // Returns when the task may go on: at once unless it is paused, and as soon as a stop is asked.
  virtual void WaitWhilePaused() = 0;
  // Least time between two progress reports of the run, microseconds.
  virtual int64_t ProgressIntervalUs() const = 0;
};

inline constexpr int64_t kDefaultProgressIntervalUs = 500000;

// A task control for runs outside the component (tools, tests): a stop flag, no pause.
class TStopFlag : public TTaskControl {
 public:
  std::atomic<bool> Stop{false};
  int64_t IntervalUs = kDefaultProgressIntervalUs;
  bool StopRequested() const override { return Stop.load(); }
  void WaitWhilePaused() override {}
  int64_t ProgressIntervalUs() const override { return IntervalUs; }
};

class TCustomFFmpeg : public TEngineSettings {
 public:
  using TLogNotify = std::function<void(TCustomFFmpeg& task, int level, const std::string& text)>;
  using TProgressNotify =
      std::function<void(TCustomFFmpeg& task, int frameNumber, int fps, int currentDurationMs, float quality,
                         float bitRate, int64_t currentSize, int totalOutputDurationMs)>;
  using TBeforeHookNotify = std::function<void(TCustomFFmpeg& task, int64_t ptsUs, THookAction& action)>;
  using TCustomHookNotify = std::function<void(TCustomFFmpeg& task, THookBitmap& bitmap, int frameNumber, int64_t ptsUs,
                                               bool& update, bool& stopHook)>;

  // Creation makes no library call: an engine can exist before the libraries are loaded.
  TCustomFFmpeg();
  // FreeResources. Whoever runs the task has ended its run before (the component's task joins its
  // threads first).
  virtual ~TCustomFFmpeg();
  TCustomFFmpeg(const TCustomFFmpeg&) = delete;
  TCustomFFmpeg& operator=(const TCustomFFmpeg&) = delete;

  // ---- life cycle
  // Every setting to its default (a fresh TEngineSettings) and the engine's bookkeeping of files
  // and runs cleared; frees nothing (FreeResources runs first wherever an engine is reused).
  void ResetSettings();
  void ResetForTask();   // FreeResources, ResetSettings, task flags, fresh option contexts
  void FreeResources();  // close and free everything the engine holds

  // ---- options
  // Raises FFMpegException (or std::invalid_argument / std::out_of_range for a number that does not
  // convert) on refusal; a name no row knows goes to SetGenericOption.
  void SetOption(const std::string& name, const std::string& value);
  // True if some option context accepted the option.
  bool SetGenericOption(const std::string& name, const std::string& value);

  // The option table (OptionTable.cpp), in the order SetOption compares the names.
  static const std::vector<TOptionRow>& OptionTable();
  // The row named `name` (with `steps`, the rows SetOption passes by as well); null if none.
  static const TOptionRow* FindOptionRow(const std::string& name, bool steps = false);
  // True for an option that takes no value: a flag, a do-nothing option, an action ("newvideo").
  static bool OptionTakesNoValue(const std::string& name);
  // Through the row named `name`, steps included (a name no row has is a logic_error): the text
  // read by the row's kind as SetOption reads it, or a value already of the row's kind, which
  // reaches the same setting or setter with the same checks. An integer serves the kinds None
  // (the flag := value), Integer, Int64, Duration (us) and Date (s); a decimal the kind Decimal.
  void SetRowText(const std::string& name, const std::string& text);
  void SetRowInteger(const std::string& name, int64_t value);
  void SetRowDecimal(const std::string& name, double value);

  // Typed handlers (the same checks and messages as the options of the same name).
  void SetFormat(const std::string& name);         // "f": input and output format
  void SetInputFormat(const std::string& name);    // input only: "Unknown input format: %s"
  void SetOutputFormat(const std::string& name);   // output only: "Unknown output format: %s"
  void SetVideoCodec(const std::string& name);     // "vcodec" ("copy" = stream copy)
  void SetAudioCodec(const std::string& name);     // "acodec"
  void SetSubtitleCodec(const std::string& name);  // "scodec"
  void SetVideoTag(const std::string& tag);        // "vtag"
  void SetAudioTag(const std::string& tag);        // "atag"
  void SetFrameRate(const std::string& text);      // "r"
  void SetFrameSize(const std::string& text);      // "s"
  void SetAspect(const std::string& text);         // "aspect"
  void SetCropTop(int value);
  void SetCropBottom(int value);
  void SetCropLeft(int value);
  void SetCropRight(int value);
  void SetPadTop(int value);
  void SetPadBottom(int value);
  void SetPadLeft(int value);
  void SetPadRight(int value);
  void SetPadColor(int rgb);                     // 0x00BBGGRR
  void SetAudioChannels(int channels);           // "ac", only > 0
  void SetAudioSampleRate(int rate);             // "ar", only > 0
  void SetVerbosity(int verbosity);              // "v": also the libraries' log level and LibraryLogLevel
  void SetRecordingTimeMs(int64_t ms);           // "t" in ms: only ms > 0
  void SetRecordingTimeUs(int64_t us);           // "t" as parsed: whole ms of it, only > 0
  void SetPixelFormat(const std::string& text);  // "pix_fmt" ("list" logs the table)

  // ---- input (InputFile.cpp)
  // A refusal is reported by false and LastErrorText; an input stream of no known kind raises
  // FFMpegException ("invalid codec_type"). The settings of "the next input file" are consumed
  // whatever the outcome.
  bool OpenInputFile(const std::string& fileName);
  // Codec id for a name (0 and true for an empty name). On false LastErrorText holds the message.
  bool FindCodecId(const std::string& name, AVMediaType kind, bool encoder, AVCodecID& id);
  // The same as a result: the id, or the refusal ("Unknown %s '%s'", "Invalid %s type '%s'").
  TResult<AVCodecID> CodecIdFor(const std::string& name, AVMediaType kind, bool encoder) const;
  // The encoder for a name, through the successor table for names this build lacks. `tag` receives
  // a codec tag the successor needs (0 if none).
  static const AVCodec* FindEncoderByName(const std::string& name, uint32_t* tag = nullptr);
  // Copies every name of GenericOptionNames whose option carries all `flags` from optionContext to
  // target (both objects with an AVClass).
  void ApplyContextOptions(void* target, void* optionContext, int flags);

  // ---- output
  bool OpenOutputFile(const std::string& fileName);
  // Add one stream to output file `fileIndex` (format context `oc`); raise FFMpegException on a
  // refusal (the boundary of the "new..." options; OpenOutputFile uses the steps behind them).
  void NewVideoStream(AVFormatContext* oc, int fileIndex);
  void NewAudioStream(AVFormatContext* oc, int fileIndex);
  void NewSubtitleStream(AVFormatContext* oc, int fileIndex);

  // ---- target presets
  void ApplyTarget(const std::string& type, const std::string& norm, const std::string& fallbackNorm);

  // ---- task control: what the run sees of whoever runs the task
  // Not owned; set before a run (the component's task sets its own). None: the run is never
  // stopped or paused and reports every kDefaultProgressIntervalUs.
  TTaskControl* TaskControl = nullptr;
  bool StopRequested() const { return TaskControl && TaskControl->StopRequested(); }
  int64_t ProgressIntervalUs() const {
    return TaskControl ? TaskControl->ProgressIntervalUs() : kDefaultProgressIntervalUs;
  }
  // The outcome of the last run: it reached its end without a stop request. Read by the task's
  // owner once the run has returned.
  std::atomic<bool> Finished{false};

  // ---- notifications: raised through the virtual Do... (the component connects the On...; the end
  // of a task is the component's own notification)
  TLogNotify OnLog;
  TProgressNotify OnProgress;
  TBeforeHookNotify OnBeforeHook;
  TCustomHookNotify OnCustomHook;

  virtual void DoLog(int level, const std::string& text);
  virtual void DoProgress(int frameNumber, int fps, int currentDurationMs, float quality, float bitRate,
                          int64_t currentSize, int totalOutputDurationMs);
  virtual void DoBeforeHook(int64_t ptsUs, THookAction& action);
  virtual void DoCustomHook(THookBitmap& bitmap, int frameNumber, int64_t ptsUs, bool& update, bool& stopHook);
  bool LogConnected() const { return static_cast<bool>(OnLog); }

  // Output stream setup of output file `file`, stream `stream` (nullptr outside the tables).
  TOutputStreamSetup* OutputStreamSetup(int file, int stream);
  // Decoder context of input file `file`, stream `stream` (nullptr if none).
  AVCodecContext* InputCodec(int file, int stream) const;

  // ======================= what the engine holds beside its settings =======================
  // The settings (named after their options) are the members of the base TEngineSettings.
  // Open files, and what they give the run
  std::array<InputFormatContextPtr, kMaxInputFiles> InputFiles;
  int InputFileCount = 0;
  std::array<int64_t, kMaxInputFiles> InputTsOffsets{};  // us
  // One decoder context per stream of each input file, filled from the stream's parameters with the
  // generic decoding options applied; the run opens them.
  std::array<std::vector<CodecContextPtr>, kMaxInputFiles> InputCodecs;
  std::array<int, kMaxInputFiles> InputRateEmu{};  // "re" in force when the file was opened
  std::array<FormatContextPtr, kMaxOutputFiles> OutputFiles;
  int OutputFileCount = 0;
  std::array<std::array<TOutputStreamSetup, kMaxStreams>, kMaxOutputFiles> OutputStreams;
  CFilePtr VstatsHandle;  // the open file named by vstats_file

  // Library option contexts (allocated by ResetForTask)
  std::array<CodecContextPtr, kCodecKindCount> CodecOptionContexts;
  FormatContextPtr FormatOptionContext;
  SwsContextPtr ScaleOptionContext;
  std::vector<std::string> GenericOptionNames;
  std::vector<TFrameHook> FrameHooks;

  // The largest video picture of the outputs
  int BitBufferSize = 262144;
  // The pictures of the frame hooks (their working state is the run's, TRunState::Picture)
  static constexpr int HookPixelFormat = AV_PIX_FMT_BGR24;
  static constexpr int HookBitmapBits = 24;

  // Task facts
  int ExpectedDuration = -1;  // ms
  std::string LastErrorText;
  // The cores this task may use (0: every usable core), set by whoever starts the task: what the
  // thread policy shares out with `threads` at kAutoThreads, and what decides the run's layout
  // with `pipeline` at kPipelinedWhenCoresAllow.
  int ThreadCores = 0;
  // The video decoder's and encoder's thread counts of the current run (RunThreads.cpp).
  TJobThreads RunCodecThreads;
  // The file the next output opened by OpenOutputFile is written to, when it is not the output's
  // own name (a temporary name beside it, renamed by the owner when the run is finished). The
  // container is still chosen from the output's own name, and every message names that.
  std::string OutputWriteName;
  // The last error line the libraries logged on this task's thread (without its "[name @ ...]"
  // prefix); written by the log receiver, read by the run on the same thread. A library call the
  // engine reports as refused is preceded by clearing it, so what it holds then explains the refusal.
  std::string LastLibraryError;
  // ": " + LastLibraryError when a library line explains the last refusal, else "".
  std::string LibraryCause() const;
  // The name each open output file was given (the file it becomes; its context may name the
  // temporary file it is written to). Set by OpenOutputFile, cleared when the file is freed.
  std::array<std::string, kMaxOutputFiles> OutputFileNames;
  // After a failed write to output file `fileIndex` with library code `code`: ": " + the system's
  // error text + ", writing 'NAME'"; "" when the code is no system error.
  std::string WriteFailureCause(int fileIndex, int code) const;

  // ---- the run (Transcode*.cpp)
  // Defined by the run's own files; declarations of the run go in this section.
  // The whole run over the engine's own input and output lists: setup, packet loop, drain,
  // trailers, last report, codec closing. Raises FFMpegException on every refusal; the run's state
  // (TRunState) is destroyed on every way out. Sets Finished on a normal end.
  void Transcode();
  // Index in the run's InputStreamTable of the first free stream of `kind` listed by program `programId`, or -1.
  int FindProgramStream(int programId, int kind);
  // Closes every codec the run opened and did not close (most recently opened first), each under
  // CodecLock. Called after every run, whatever its outcome.
  void CloseOpenCodecs();
  // Called once per pass of the packet loop, outside any lock: waits while the task is paused
  // (TaskControl's WaitWhilePaused).
  virtual void PausePoint();
  // Runs once per decoded picture before the outputs see it (deinterlacing and frame hooks). It may
  // replace the picture's planes; by default it leaves the picture as it is, so that the decoded
  // picture reaches the outputs without a copy.
  virtual void PrepareDecodedPicture(TInputStreamState& ist, AVFrame* picture);

  // Progress and statistics (ProgressReport.cpp)
  // `snapshot` (a pipelined run's report): the counters as of the pass that asked for the report.
  void ReportProgress(bool lastReport, const struct TReportSnapshot* snapshot = nullptr);
  TStatus WriteVideoStats(TOutputStreamState& ost, int frameSize);

  // The state of the run in progress (TranscodeRun.h): made by Transcode, which owns it, and
  // destroyed when it returns or raises; nullptr outside a run.
  TRunState* Run = nullptr;
  // Codec contexts the current run opened and has not closed yet, most recent first. Each entry is
  // added right after a successful open and removed right after its close, both under CodecLock.
  // A run that fails leaves its entries for CloseOpenCodecs (the contexts are the engine's).
  std::vector<AVCodecContext*> OpenEncoders;
  std::vector<AVCodecContext*> OpenDecoders;
  // The counters of the last run, copied from its state when it ended (also after a failure).
  struct TRunTotals {
    int64_t VideoSize = 0;
    int64_t AudioSize = 0;
    int64_t ExtraSize = 0;
    int DupFrames = 0;
    int DropFrames = 0;
  };
  TRunTotals RunTotals;
  // What the last run did with each output stream, in output order; kept after the run (until the
  // next one) for the task's owner to report.
  struct TStreamOutcome {
    int FileIndex = 0;
    int StreamIndex = 0;
    AVMediaType Kind = AVMEDIA_TYPE_UNKNOWN;
    bool Copied = false;
  };
  std::vector<TStreamOutcome> StreamOutcomes;
  // What the loudness normalisation of the last run measured and applied (its first audio stream).
  TLoudnessReport LoudnessReport;
  // What the running task is doing: converting, or its measuring pass before (progress reports
  // of the measuring pass carry the measured position). Read by the task's owner from any thread.
  enum TRunPhase : int { rpConvert = 0, rpMeasure = 1 };
  std::atomic<int> RunPhase{rpConvert};

 protected:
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
  // stream its gain and limiter; fills LoudnessReport.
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
  // Samples past the limiter into the meter of what is written, for the stream LoudnessReport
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
  // True when a line logged on this thread goes down the pipeline (stages 1 and 2 of a pipelined
  // run); the writer stage logs it in its place in the serial order.
  bool ForwardLog(int level, const std::string& text);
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
  // A frame for an encoder: encoded and written now (serial), or moved into the writer stage's
  // queue (its references go with it, so the writer drops the last one of a buffer it read).
  // Returns the bytes written (0 when queued); `failure` is the refusal's message.
  TResult<int64_t> SubmitFrame(TOutputStreamState& ost, AVFrame* frame, const char* failure);
  // The record whose clock output stream `ost` follows (stage 2's copy in a pipelined run).
  const TInputStreamState& SyncSource(const TOutputStreamState& ost) const;
  // StopRequested as the step at hand sees it: in a pipelined run's picture step, the flag as it
  // was when the picture was read.
  bool StopSeen() const;
  std::string RunFormat(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  // ---- end of the run section

 protected:
  // Log through DoLog only when a log notification is connected.
  void LogInfo(const std::string& text);

 private:
  void ApplyOptionRow(const TOptionRow& row, const std::string& name, const TOptionValue& value);
  void SetQscale(double value);
  void SetPass(int value);
  void SetLoudness(double target);
  void SetTruePeak(double ceiling);
  // The steps of the opening boundaries and of the stream options (each boundary reports or
  // raises the status, see EngineStatus.h).
  TStatus OpenInput(const std::string& fileName);
  TStatus OpenOutput(const std::string& fileName, int fileIndex);
  TStatus AddVideoStream(AVFormatContext* oc, int fileIndex);
  TStatus AddAudioStream(AVFormatContext* oc, int fileIndex);
  TStatus AddSubtitleStream(AVFormatContext* oc, int fileIndex);
  // The end of each of the three: the stream joins the file after every check, with its setup,
  // the pending bitstream filters of its kind and (audio, subtitles) the pending language.
  TStatus JoinStream(AVFormatContext* oc, int fileIndex, TOutputStreamSetup& setup, std::string& pendingFilters,
                     std::string* language);
  void SetCrop(int which, int value);
  void SetPad(int which, int value);
  void AddStreamMap(const std::string& text);
  void AddMetaDataMap(const std::string& text);
  void SetItsScale(const std::string& text);
  void SetMatrix(std::optional<std::array<uint16_t, 64>>& matrix, const std::string& text);
  void SetBitRate(const std::string& name, const std::string& value);
  void SetVstats();
  void AddFrameHook(const std::string& value);
  void AddStreamToLastOutput(AVMediaType kind);
  void SetTarget(const std::string& value);
  void FreeOutputFile(int index);
  std::string CompatFormatName(const std::string& name);
  // The formats of that name for the input and/or the output side; none of them: `refusal`.
  void ChooseFormats(const std::string& name, bool input, bool output, const char* refusal);
};

}  // namespace tessivane
