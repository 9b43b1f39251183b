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
// owned by the run (TTranscodeRun, TranscodeRun.h), which lives only during Transcode.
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
#include "engine/OutputPlan.h"
#include "engine/RunResult.h"
#include "engine/RunTables.h"
#include "engine/ThreadPolicy.h"
#include "medialib/MediaLib.h"
#include "medialib/Owners.h"

namespace tessivane {

class TTranscodeRun;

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
  // A sound stream: the rate and channel count the job asked for, before the encoder's choice
  // (the copy decision compares a source with what was asked).
  int AskedSampleRate = 0;
  int AskedChannels = 0;
  // The input stream that feeds this one when the output was made for a chosen track
  // ("audio_tracks", "subtitles" copy); -1 the run chooses as usual.
  int SourceFile = -1;
  int SourceStream = -1;
};

// What an output container does with a subtitle stream of codec `source` when subtitles are
// copied: copy it as it is, encode it (text into the container's own text kind: mov_text in MP4
// and MOV, SubRip in Matroska unless it is SubRip or ASS already, WebVTT in WebM), or leave it
// out (Why: "takes no picture subtitles" ...). Picture subtitles (PGS, DVD, DVB) go into Matroska
// only.
struct TSubtitleCarry {
  bool Copy = false;
  AVCodecID Encode = AV_CODEC_ID_NONE;
  std::string Why;
};
TSubtitleCarry SubtitleCarryFor(const AVOutputFormat* format, AVCodecID source);

// The files a task has open, and what the run takes from them. Filled by OpenInputFile and
// OpenOutputFile, freed by FreeResources; a run (TTranscodeRun) receives them and opens and closes
// their codecs.
struct TOpenFiles {
  std::array<InputFormatContextPtr, kMaxInputFiles> InputFiles;
  int InputFileCount = 0;
  std::array<int64_t, kMaxInputFiles> InputTsOffsets{};  // us
  // us: where reading of each file starts (its input `ss`, which the open consumes by seeking);
  // what its outputs can hold is that much shorter than the file.
  std::array<int64_t, kMaxInputFiles> InputStartUs{};
  // One decoder context per stream of each input file, filled from the stream's parameters with
  // the generic decoding options applied; the run opens them.
  std::array<std::vector<CodecContextPtr>, kMaxInputFiles> InputCodecs;
  std::array<int, kMaxInputFiles> InputRateEmu{};  // "re" in force when the file was opened
  std::array<FormatContextPtr, kMaxOutputFiles> OutputFiles;
  int OutputFileCount = 0;
  std::array<std::array<TOutputStreamSetup, kMaxStreams>, kMaxOutputFiles> OutputStreams;
  // The name each open output file was given (the file it becomes; its context may name the
  // temporary file it is written to). Set by OpenOutputFile, cleared when the file is freed.
  std::array<std::string, kMaxOutputFiles> OutputFileNames;
  CFilePtr VstatsHandle;  // the open file named by vstats_file
  // Codec contexts the current run opened and has not closed yet, most recent first. Each entry is
  // added right after a successful open and removed right after its close, both under CodecLock.
  // A run that fails leaves its entries for CloseOpenCodecs (the contexts are the files').
  std::vector<AVCodecContext*> OpenEncoders;
  std::vector<AVCodecContext*> OpenDecoders;

  // Output stream setup of output file `file`, stream `stream` (nullptr outside the tables).
  TOutputStreamSetup* OutputStreamSetup(int file, int stream);
  // Decoder context of input file `file`, stream `stream` (nullptr if none).
  AVCodecContext* InputCodec(int file, int stream) const;
};

// The libraries' option contexts of a task, where generic options land (GenericOptions.cpp).
struct TOptionContexts {
  std::array<CodecContextPtr, kCodecKindCount> CodecOptionContexts;  // one per codec kind
  FormatContextPtr FormatOptionContext;
  SwsContextPtr ScaleOptionContext;
  std::vector<std::string> GenericOptionNames;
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
  TOutputStreamSetup* OutputStreamSetup(int file, int stream) { return Files.OutputStreamSetup(file, stream); }
  // Decoder context of input file `file`, stream `stream` (nullptr if none).
  AVCodecContext* InputCodec(int file, int stream) const { return Files.InputCodec(file, stream); }

  // ======================= what the engine holds beside its settings =======================
  // The settings (named after their options) are the members of the base TEngineSettings.
  // Open files, and what they give the run (TOpenFiles).
  TOpenFiles Files;
  // Library option contexts (allocated by ResetForTask)
  TOptionContexts Contexts;
  std::vector<TFrameHook> FrameHooks;

  // The pictures of the frame hooks (their working state is the run's, TTranscodeRun::Picture)
  static constexpr int HookPixelFormat = AV_PIX_FMT_BGR24;
  static constexpr int HookBitmapBits = 24;

  // Task facts
  int ExpectedDuration = -1;  // ms
  std::string LastErrorText;
  // What OpenOutputFile left out of the outputs and why, one line each (an audio track language
  // the source lacks, a subtitle stream the container cannot take); also logged.
  std::vector<std::string> OutputWarnings;
  // The cores this task may use (0: every usable core), set by whoever starts the task: what the
  // thread policy shares out with `threads` at kAutoThreads, and what decides the run's layout
  // with `pipeline` at kPipelinedWhenCoresAllow.
  int ThreadCores = 0;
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
  // After a failed write to output file `fileIndex` with library code `code`: ": " + the system's
  // error text + ", writing 'NAME'"; "" when the code is no system error.
  std::string WriteFailureCause(int fileIndex, int code) const;

  // How many input and output files are open.
  int OpenInputCount() const { return Files.InputFileCount; }
  int OpenOutputCount() const { return Files.OutputFileCount; }
  // What the component's read-back check needs of output file `fileIndex` (the last one opened
  // by default): its streams and the length its sources promise (OutputPlan.h).
  TOutputPlan OutputPlan(int fileIndex = -1) const;

  // ---- the run (TTranscodeRun, TranscodeRun.h and the Transcode*.cpp files)
  // The whole run over the engine's open files: makes a TTranscodeRun with the settings and the
  // files, runs it (set-up, packet loop, drain, trailers, last report, codec closing) and keeps
  // its result in LastRun. Raises FFMpegException on every refusal; the run is destroyed on every
  // way out. Sets Finished on a normal end.
  void Transcode();
  // Closes every codec the run opened and did not close (most recently opened first), each under
  // CodecLock. Called after every run, whatever its outcome.
  void CloseOpenCodecs();
  // Called once per pass of the packet loop, outside any lock: waits while the task is paused
  // (TaskControl's WaitWhilePaused).
  virtual void PausePoint();

  // The run in progress (made by Transcode, which owns it, and destroyed when it returns or
  // raises; nullptr outside a run). The engine reaches it only to hand a pipelined run's log
  // lines to its writer stage.
  TTranscodeRun* Run = nullptr;
  // What the last run left for the task's owner (also after a failure), until the next run.
  using TRunTotals = tessivane::TRunTotals;
  using TStreamOutcome = tessivane::TStreamOutcome;
  TRunResult LastRun;
  // What the running task is doing: converting, or its measuring pass before (progress reports
  // of the measuring pass carry the measured position). Read by the task's owner from any thread.
  enum TRunPhase : int { rpConvert = 0, rpMeasure = 1 };
  std::atomic<int> RunPhase{rpConvert};
  // The video decoder's and encoder's thread counts of the current (or last) run, reported by
  // the run when it opens its codecs, before its first progress report (RunThreads.cpp).
  TJobThreads RunCodecThreads;

  // Log through DoLog only when a log notification is connected.
  void LogInfo(const std::string& text);

 private:
  void ApplyOptionRow(const TOptionRow& row, const std::string& name, const TOptionValue& value);
  void SetQscale(double value);
  void SetPass(int value);
  void SetLoudness(double target);
  void SetAudioTracks(const std::string& rule);      // "audio_tracks"
  void SetSubtitleChoice(const std::string& choice);  // "subtitles"
  void AddSubtitleFile(const std::string& path);     // "subtitle_file"

  void SetTruePeak(double ceiling);
  // The steps of the opening boundaries and of the stream options (each boundary reports or
  // raises the status, see EngineStatus.h).
  TStatus OpenInput(const std::string& fileName);
  TStatus OpenOutput(const std::string& fileName, int fileIndex);
  TStatus AddVideoStream(AVFormatContext* oc, int fileIndex);
  TStatus AddAudioStream(AVFormatContext* oc, int fileIndex);
  TStatus AddSubtitleStream(AVFormatContext* oc, int fileIndex);
  // One audio stream per track of "audio_tracks", one subtitle stream per subtitle stream of the
  // inputs the container takes ("subtitles" copy); each bound to its source stream.
  TStatus AddAudioTracks(AVFormatContext* oc, int fileIndex);
  TStatus AddSubtitleCopies(AVFormatContext* oc, int fileIndex);
  void WarnOutput(const std::string& text);
  // Warns when a copied video stream's turn (its display matrix) cannot be written by the muxer.
  void WarnLostTurn(const AVFormatContext* oc);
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
