// Creation, destruction, defaults, reset and freeing of the engine; notifications; pause gate.
#include "engine/CustomFFmpeg.h"
#include "engine/TranscodeRun.h"

#include <cfenv>
#include <filesystem>

#include "medialib/CodecLock.h"
#include "probe/AVProbe.h"

namespace tessivane {

CodecContextPtr AllocCodecContextForKind(AVMediaType kind) {
  CodecContextPtr ctx(ff::avcodec_alloc_context3(nullptr));
  if (!ctx) return ctx;
  ctx->codec_type = kind;
  int flag = 0;
  if (kind == AVMEDIA_TYPE_VIDEO) flag = AV_OPT_FLAG_VIDEO_PARAM;
  if (kind == AVMEDIA_TYPE_AUDIO) flag = AV_OPT_FLAG_AUDIO_PARAM;
  if (kind == AVMEDIA_TYPE_SUBTITLE) flag = AV_OPT_FLAG_SUBTITLE_PARAM;
  // The options of this kind once more, so that they win over a shared field's other kinds.
  if (flag) ff::av_opt_set_defaults2(ctx.get(), flag, flag);
  return ctx;
}

// ---- process-wide log level

std::atomic<int>& LibraryLogLevel() {
  static std::atomic<int> level{1};
  return level;
}

int LibraryLevelFromVerbosity(int verbosity) {
  if (verbosity < 0) return AV_LOG_QUIET;
  switch (verbosity) {
    case 0:
      return AV_LOG_ERROR;
    case 1:
      return AV_LOG_INFO;
    case 2:
      return AV_LOG_DEBUG;
    default:
      return AV_LOG_TRACE;
  }
}

int VerbosityFromLibraryLevel(int level) {
  if (level < 0) return -1;
  if (level <= AV_LOG_WARNING) return 0;
  if (level <= AV_LOG_VERBOSE) return 1;
  if (level <= AV_LOG_DEBUG) return 2;
  return 3;
}

bool FloatingPointExceptionsMasked() { return fegetexcept() == 0; }

// ---- creation and destruction

// Every member starts at its default through its initialiser: the settings as ResetSettings
// leaves them, the task flags cleared, ProgressIntervalUs 500000.
TCustomFFmpeg::TCustomFFmpeg() = default;

TCustomFFmpeg::~TCustomFFmpeg() { FreeResources(); }

// ---- defaults

void TCustomFFmpeg::ResetSettings() {
  static_cast<TEngineSettings&>(*this) = TEngineSettings{};
  // The bookkeeping of the open files. The files themselves are freed by FreeResources, which
  // runs first wherever an engine is reused; the owners make sure nothing leaks if it did not.
  Files.InputFileCount = 0;
  Files.InputTsOffsets.fill(0);
  Files.InputRateEmu.fill(0);
  Files.OutputFileCount = 0;

  // What the last run left
  LastRun = TRunResult{};
  OutputWarnings.clear();

  ExpectedDuration = -1;
}

void TCustomFFmpeg::ResetForTask() {
  if (!medialib::LibrariesLoaded()) return;
  FreeResources();
  ResetSettings();
  Finished = false;
  ExpectedDuration = -1;
  for (int kind = 0; kind < kCodecKindCount; ++kind)
    Contexts.CodecOptionContexts[kind] = AllocCodecContextForKind(static_cast<AVMediaType>(kind));
  Contexts.FormatOptionContext.reset(ff::avformat_alloc_context());
  Contexts.ScaleOptionContext.reset(ff::sws_getContext(16, 16, static_cast<AVPixelFormat>(0), 16, 16,
                                              static_cast<AVPixelFormat>(0), sws_flags, nullptr, nullptr, nullptr));
}

void TCustomFFmpeg::FreeOutputFile(int index) {
  FormatContextPtr& slot = Files.OutputFiles[index];
  std::string fileName;
  if (slot) {
    AVFormatContext* oc = slot.get();
    if (oc->url) fileName = oc->url;
    const bool writesFile = oc->oformat && !(oc->oformat->flags & AVFMT_NOFILE);
    if (writesFile && oc->pb) ff::avio_closep(&oc->pb);
  }
  for (auto& setup : Files.OutputStreams[index]) setup = TOutputStreamSetup{};
  Files.OutputFileNames[index].clear();
  if (slot) {
    // A file that received no bytes (a task that failed before writing) does not stay behind.
    std::error_code ec;
    if (!fileName.empty() && std::filesystem::is_regular_file(fileName, ec) &&
        std::filesystem::file_size(fileName, ec) == 0 && !ec)
      std::filesystem::remove(fileName, ec);
    slot.reset();
  }
}

void TCustomFFmpeg::FreeResources() {
  if (!medialib::LibrariesLoaded()) return;
  // 1. option contexts
  for (auto& ctx : Contexts.CodecOptionContexts) ctx.reset();
  Contexts.FormatOptionContext.reset();
  Contexts.ScaleOptionContext.reset();
  // 2. output files (every slot, so that nothing survives a reset of the counts)
  for (int i = 0; i < kMaxOutputFiles; ++i) FreeOutputFile(i);
  Files.OutputFileCount = 0;
  // 3. input files
  for (int i = 0; i < kMaxInputFiles; ++i) {
    Files.InputCodecs[i].clear();
    Files.InputFiles[i].reset();
  }
  Files.InputFileCount = 0;
  // 4. tables and texts
  intra_matrix.reset();
  inter_matrix.reset();
  Files.VstatsHandle.reset();
  vstats_file.clear();
  Contexts.GenericOptionNames.clear();
  VideoCodecName.clear();
  AudioCodecName.clear();
  SubtitleCodecName.clear();
  tvstd.clear();
  rc_override.clear();
  alang.clear();
  slang.clear();
  // 5. frame hooks (the run's buffers went with its state)
  for (TFrameHook& hook : FrameHooks)
    if (hook.Release) hook.Release(hook.Context);
  FrameHooks.clear();
}

// ---- accessors

TOutputStreamSetup* TOpenFiles::OutputStreamSetup(int file, int stream) {
  if (file < 0 || file >= kMaxOutputFiles || stream < 0 || stream >= kMaxStreams) return nullptr;
  return &OutputStreams[file][stream];
}

AVCodecContext* TOpenFiles::InputCodec(int file, int stream) const {
  if (file < 0 || file >= kMaxInputFiles || stream < 0) return nullptr;
  const auto& codecs = InputCodecs[file];
  if (stream >= static_cast<int>(codecs.size())) return nullptr;
  return codecs[stream].get();
}

// ---- notifications

void TCustomFFmpeg::DoLog(int level, const std::string& text) {
  // A line of a pipelined run's earlier stages is logged by its last stage, in serial order.
  if (Run && Run->ForwardLog(level, text)) return;
  if (OnLog) OnLog(*this, level, text);
}

void TCustomFFmpeg::LogInfo(const std::string& text) {
  if (LogConnected()) DoLog(kLogInfo, text);
}

void TCustomFFmpeg::DoProgress(int frameNumber, int fps, int currentDurationMs, float quality, float bitRate,
                               int64_t currentSize, int totalOutputDurationMs) {
  if (OnProgress)
    OnProgress(*this, frameNumber, fps, currentDurationMs, quality, bitRate, currentSize, totalOutputDurationMs);
}

void TCustomFFmpeg::DoBeforeHook(int64_t ptsUs, THookAction& action) {
  if (OnBeforeHook) OnBeforeHook(*this, ptsUs, action);
}

void TCustomFFmpeg::DoCustomHook(THookBitmap& bitmap, int frameNumber, int64_t ptsUs, bool& update, bool& stopHook) {
  if (OnCustomHook) OnCustomHook(*this, bitmap, frameNumber, ptsUs, update, stopHook);
}


}  // namespace tessivane

namespace tessivane {

std::string TCustomFFmpeg::LibraryCause() const {
  return LastLibraryError.empty() ? std::string() : ": " + LastLibraryError;
}

std::string TCustomFFmpeg::WriteFailureCause(int fileIndex, int code) const {
  const std::string system = SystemErrorText(code);
  if (system.empty()) return {};
  std::string cause = ": " + system;
  if (fileIndex >= 0 && fileIndex < kMaxOutputFiles && !Files.OutputFileNames[fileIndex].empty())
    cause += ", writing '" + Files.OutputFileNames[fileIndex] + "'";
  return cause;
}

}  // namespace tessivane
