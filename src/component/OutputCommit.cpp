#include "component/OutputCommit.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>

#include "component/FFmpegTask.h"
#include "engine/CustomFFmpeg.h"
#include "medialib/FFmpegHeaders.h"
#include "medialib/MediaLib.h"
#include "probe/MediaChecks.h"

namespace tessivane {
namespace {

namespace fs = std::filesystem;

// A part shorter than this is not worth keeping.
constexpr int64_t kKeepableUs = 500000;

// An output of ours starts at its zero; one whose first sound or picture comes later than this,
// with nothing before it, is one that players of other stacks refuse ("no playable streams"),
// unless the job kept or shifted the source's timestamps on purpose.
constexpr int64_t kMaxLeadUs = 10 * AV_TIME_BASE;

// The lowest bit rate a real stream has (the video sync bounds declared lengths by it too).
constexpr double kMinPlausibleBitRate = 1000.0;  // bits/s

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// rename(2) that never replaces an existing file when `replace` is false. "" or the reason.
std::string MoveFile(const std::string& from, const std::string& to, bool replace) {
  const int result = replace ? std::rename(from.c_str(), to.c_str())
                             : renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (result == 0) return {};
  return "Could not rename '" + from + "' to '" + to + "': " + std::strerror(errno);
}

bool SourceStat(const std::string& path, off_t& size, int64_t& mtime_ns) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = st.st_size;
  mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

// Where the source's stream should end, from the file's start: its declared duration, or the
// container's. A stream's declared count counts too: a file cut short keeps it in its header (AVI,
// MP4) while the duration the demuxer works out covers only what is left. For video that is the
// frame count; for sound, the length an AVI stream header declares (dwLength, in the stream's
// time base whether it counts frames or blocks), since the AVI index that gives the duration is
// lost with the end of the file.
int64_t StreamEndUs(const AVFormatContext* ic, const AVStream* st) {
  const int64_t file_start = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
  const int64_t start =
      st->start_time != AV_NOPTS_VALUE ? ff::av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q) : file_start;
  int64_t end = -1;
  if (st->duration > 0 && st->duration != AV_NOPTS_VALUE) {
    end = start - file_start + ff::av_rescale_q(st->duration, st->time_base, AV_TIME_BASE_Q);
  } else if (ic->duration > 0 && ic->duration != AV_NOPTS_VALUE) {
    end = ic->duration;
  }
  const AVRational rate = st->avg_frame_rate;
  // A count of 2^32 frames at a damaged rate overflows the library's rescaling (INT64_MIN) or
  // comes near the limit: such a count is taken at most as a century.
  const auto counted = [&](int64_t count, AVRational unit) {
    constexpr int64_t kCenturyUs = int64_t{100} * 365 * 24 * 3600 * AV_TIME_BASE;
    const int64_t us = ff::av_rescale_q(count, unit, AV_TIME_BASE_Q);
    return start - file_start + (us < 0 || us > kCenturyUs ? kCenturyUs : us);
  };
  if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && st->nb_frames > 0 && rate.num > 0 && rate.den > 0)
    end = std::max(end, counted(st->nb_frames, av_inv_q(rate)));
  if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && st->nb_frames > 0 && st->time_base.num > 0 &&
      st->time_base.den > 0 && ic->iformat && std::strcmp(ic->iformat->name, "avi") == 0)
    end = std::max(end, counted(st->nb_frames, st->time_base));
  return end;
}

// Whether a declared end is one that no stream of the file supports: more than the file's bytes
// could hold at the lowest bit rate a real stream has, or a video length worked out from a rate
// no real video has (1/65535 fps). Such a length is quoted as implausible, not as the source's.
bool ImplausibleEnd(const AVFormatContext* ic, const AVStream* st, int64_t end_us) {
  if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !IsUsableFrameRate(st->avg_frame_rate) &&
      !IsUsableFrameRate(st->r_frame_rate))
    return true;
  const int64_t bytes = ic->pb ? ff::avio_size(ic->pb) : -1;
  return bytes > 0 && static_cast<double>(end_us) / 1e6 > static_cast<double>(bytes) * 8.0 / kMinPlausibleBitRate;
}

}  // namespace

std::string PartialOutputPath(const std::string& final_path) {
  const std::string name = NameOf(final_path);
  // A name near the system's limit of 255 bytes keeps its start and a hash of the whole, so the
  // temporary name still fits and still differs from that of any other output.
  constexpr std::size_t kNameMax = 255;
  if (name.size() + 6 <= kNameMax) return FolderOf(final_path) + "." + name + ".part";
  char hash[24];
  std::snprintf(hash, sizeof hash, "-%016zx", std::hash<std::string>{}(name));
  return FolderOf(final_path) + "." + name.substr(0, 200) + hash + ".part";
}

bool IsPartialOutputName(const std::string& file_name) {
  return file_name.size() > 6 && file_name.front() == '.' && file_name.compare(file_name.size() - 5, 5, ".part") == 0;
}

std::string IncompleteOutputPath(const std::string& final_path) {
  const std::string folder = FolderOf(final_path);
  const std::string name = NameOf(final_path);
  const auto dot = name.find_last_of('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
  std::string candidate = folder + stem + ".incomplete" + ext;
  for (int n = 1; Exists(candidate) && n < 10000; ++n)
    candidate = folder + stem + ".incomplete-" + std::to_string(n) + ext;
  return candidate;
}

bool CanStageOutput(const std::string& final_path) {
  if (final_path.empty() || final_path == "-" || NameOf(final_path).empty()) return false;
  // "rtp://...", "pipe:1", "file:x.mp4": the libraries read these as protocols.
  const auto colon = final_path.find(':');
  if (colon != std::string::npos && final_path.find('/') > colon) return false;
  struct stat st {};
  if (stat(final_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;  // a device, a pipe
  std::error_code ec;
  const std::string folder = FolderOf(final_path);
  if (!fs::is_directory(folder.empty() ? std::string(".") : folder, ec)) return false;
  return true;
}

std::string LengthMismatchText(int64_t length_us, int64_t expected_us, bool source_ended_early, bool implausible) {
  if (expected_us <= 0) return {};
  const int64_t tolerance = std::max<int64_t>(expected_us / 50, 500000);
  if (length_us >= expected_us - tolerance) return {};
  if (source_ended_early && implausible)
    return "the source ended at " + SecondsText(length_us) + " of an implausible declared length" +
           " (damaged or incomplete file)";
  if (source_ended_early)
    return "the source ended at " + SecondsText(length_us) + " of " + SecondsText(expected_us) +
           " (damaged or incomplete file)";
  return "the output holds " + SecondsText(length_us) + " of " + SecondsText(expected_us);
}

TOutputCommit::~TOutputCommit() { Discard(); }

void TOutputCommit::Prepare(TCustomFFmpeg& engine, const std::string& final_path) {
  pending_final_.clear();
  engine.OutputWriteName.clear();
  if (!CanStageOutput(final_path)) return;
  const AVOutputFormat* format = engine.OutputFormat;
  if (!format && medialib::LibrariesLoaded()) format = ff::av_guess_format(nullptr, final_path.c_str(), nullptr);
  if (!format || (format->flags & (AVFMT_NOFILE | AVFMT_NEEDNUMBER))) return;
  pending_final_ = final_path;
  engine.OutputWriteName = PartialOutputPath(final_path);
}

void TOutputCommit::Opened(TCustomFFmpeg& engine, bool ok) {
  const std::string write_path = engine.OutputWriteName;
  engine.OutputWriteName.clear();
  const TOutputPlan plan = ok && !pending_final_.empty() ? engine.OutputPlan() : TOutputPlan{};
  if (!plan.Open) {
    pending_final_.clear();
    return;
  }
  Staged out;
  out.final_path = pending_final_;
  out.write_path = write_path;
  pending_final_.clear();

  int64_t video_end = -1, other_end = -1;
  bool video_seen = false, video_implausible = false, other_implausible = false;
  for (const TOutputPlan::TStream& stream : plan.Streams) {
    TReadBackStream want;
    want.Kind = stream.Kind;
    want.CodecId = stream.CodecId;
    out.streams.push_back(want);
    // The source's stream of that kind (its first one that is no cover picture) sets the length.
    // Video where the output has video: its length is declared by timestamps and frame counts,
    // while an audio length may be a guess from the bit rate (VBR MP3 without a header, AVI with
    // a VBR track declared CBR). A guessed length never counts.
    if (want.Kind == AVMEDIA_TYPE_VIDEO) video_seen = true;
    for (const TOutputPlan::TSource& source : plan.Sources) {
      const AVFormatContext* ic = source.Format;
      bool found = false;
      for (unsigned s = 0; ic && s < ic->nb_streams && !found; ++s) {
        const AVStream* st = ic->streams[s];
        if (st->codecpar->codec_type != want.Kind || (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
        found = true;
        if (ic->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) continue;
        int64_t& end = want.Kind == AVMEDIA_TYPE_VIDEO ? video_end : other_end;
        bool& implausible = want.Kind == AVMEDIA_TYPE_VIDEO ? video_implausible : other_implausible;
        int64_t stream_end = StreamEndUs(ic, st);
        if (want.Kind == AVMEDIA_TYPE_AUDIO && stream_end > 0 && source.SoundStartsOutput) stream_end -= SoundLeadUs(ic);
        if (stream_end > end) {
          end = stream_end;
          implausible = ImplausibleEnd(ic, st, stream_end);
        }
      }
      if (found) break;
    }
  }
  const int64_t source_end = video_seen ? video_end : other_end;
  if (source_end > 0) {
    int64_t expected = source_end - std::max<int64_t>(plan.StartUs, 0);
    if (plan.RecordingUs > 0) expected = std::min(expected, plan.RecordingUs);
    out.expected_us = expected > 0 ? expected : -1;
    out.expected_implausible = video_seen ? video_implausible : other_implausible;
  }
  out.timestamps_moved = plan.TimestampsMoved;
  if (!plan.SourcePath.empty()) {
    out.source_path = plan.SourcePath;
    if (!SourceStat(out.source_path, out.source_size, out.source_mtime_ns)) out.source_path.clear();
  }
  outputs_.push_back(std::move(out));
}

void TOutputCommit::Discard() {
  for (Staged& out : outputs_) {
    if (out.done) continue;
    std::remove(out.write_path.c_str());
    out.done = true;
  }
}

std::string TOutputCommit::FinishOne(Staged& out, bool finished, bool failed, int64_t reported_ms, std::string& kept) {
  out.done = true;
  const TReadBackResult back = ReadBackMedia(out.write_path, out.streams, out.final_path);
  out.length_us = back.LengthUs;
  // A file that starts late plays nowhere: it is not kept either.
  std::string lead_problem;
  if (!out.timestamps_moved && back.LeadUs > kMaxLeadUs)
    lead_problem = std::string("the output's ") + MediaKindName(back.LeadKind) + " starts at " +
                   SecondsText(back.LeadUs) + ", with nothing before it";
  const bool readable = back.Problem.empty() && lead_problem.empty() && back.LengthUs > 0;
  const auto keep_part = [&]() {
    if (readable && back.LengthUs >= kKeepableUs) {
      const std::string target = IncompleteOutputPath(out.final_path);
      if (MoveFile(out.write_path, target, false).empty()) {
        kept = "the readable part (" + SecondsText(back.LengthUs) + ") is kept as '" + target + "'";
        return;
      }
    }
    std::remove(out.write_path.c_str());
  };

  if (failed) {
    keep_part();
    return {};
  }
  if (!finished) {
    // Stopped: a file that plays is the shorter output the stop asked for; anything else goes.
    if (!readable) {
      std::remove(out.write_path.c_str());
      return {};
    }
    const std::string moved = MoveFile(out.write_path, out.final_path, true);
    if (!moved.empty()) std::remove(out.write_path.c_str());
    out.renamed = moved.empty();
    return moved;
  }

  std::string problem = back.Problem.empty() ? lead_problem : back.Problem;
  if (problem.empty()) {
    const int64_t written_us = reported_ms >= 0 ? reported_ms * 1000 : -1;
    problem = LengthMismatchText(back.LengthUs, written_us, false);
    if (problem.empty()) problem = LengthMismatchText(back.LengthUs, out.expected_us, true, out.expected_implausible);
  }
  if (!out.source_path.empty()) {
    off_t size = -1;
    int64_t mtime = 0;
    if (!SourceStat(out.source_path, size, mtime) || size != out.source_size || mtime != out.source_mtime_ns)
      problem = "the source changed while it was read" + (problem.empty() ? std::string() : ": " + problem);
  }
  if (!problem.empty()) {
    keep_part();
    return problem;
  }
  // Whether an existing file of that name may be replaced was decided when the name was chosen.
  const std::string moved = MoveFile(out.write_path, out.final_path, true);
  if (!moved.empty()) std::remove(out.write_path.c_str());
  out.renamed = moved.empty();
  return moved;
}

std::string CommitWrittenOutput(const std::string& write_path, const std::string& final_path,
                                const std::vector<TReadBackStream>& streams, int64_t written_us, int64_t expected_us,
                                int64_t* length_us) {
  const TReadBackResult back = ReadBackMedia(write_path, streams, final_path);
  if (length_us) *length_us = back.LengthUs;
  std::string problem = back.Problem;
  if (problem.empty() && back.LeadUs > kMaxLeadUs)
    problem = std::string("the output's ") + MediaKindName(back.LeadKind) + " starts at " + SecondsText(back.LeadUs) +
              ", with nothing before it";
  if (problem.empty()) problem = LengthMismatchText(back.LengthUs, written_us, false);
  if (problem.empty()) problem = LengthMismatchText(back.LengthUs, expected_us, true);
  if (problem.empty()) problem = MoveFile(write_path, final_path, true);
  if (!problem.empty()) std::remove(write_path.c_str());
  return problem;
}

bool TOutputCommit::AllWritten() const {
  if (outputs_.empty()) return false;
  for (const Staged& out : outputs_)
    if (!out.renamed) return false;
  return true;
}

int64_t TOutputCommit::FirstLengthUs() const { return outputs_.empty() ? -1 : outputs_.front().length_us; }

void TOutputCommit::Finish(TFFmpeg& task, int64_t reported_ms) {
  const bool failed = task.ExceptionRaised;
  const bool finished = task.Finished && !failed;
  std::string message = task.TerminateMessage;
  bool changed = false;
  for (Staged& out : outputs_) {
    if (out.done) continue;
    std::string kept;
    const std::string problem = FinishOne(out, finished, failed, reported_ms, kept);
    if (!problem.empty()) {
      message = message.empty() ? problem : message + "; " + problem;
      changed = true;
    }
    if (!kept.empty()) {
      message = message.empty() ? kept : message + "; " + kept;
      changed = true;
    }
  }
  if (changed) {
    task.ExceptionRaised = true;
    task.TerminateMessage = message;
  }
}

}  // namespace tessivane
