/*
 * Splits one video job into parts that are encoded on their own and joins the results into one
 * file. ChunkRefusal and AutoChunkCount say whether and how finely to split, ChunkRanges cuts the
 * timeline at key pictures, and PlanChunks turns the ranges into job records and a join step. Once
 * those jobs have written their files, JoinChunks copies the packets without encoding again,
 * merging the video parts with the part that holds the rest. Source times in microseconds tie the
 * steps together: a range's StartUs decides where its part lands in the joined file.
 * RemoveChunkParts takes the same plan when the parts are done with.
 */
#include "jobs/Chunks.h"

#include <algorithm>
#include <cmath>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>

#include "component/OutputCommit.h"
#include "medialib/CodecLock.h"
#include "medialib/FFmpegHeaders.h"
#include "medialib/MediaLib.h"
#include "medialib/Owners.h"
#include "probe/AVProbe.h"
#include "probe/ReadBack.h"
#include "profiles/JobRules.h"

namespace tessivane::jobs {
namespace {

namespace fs = std::filesystem;

// "12.345678": microseconds as the seconds the engine's time options read.
std::string SecondsOption(int64_t us) {
  // Expects zero or more: the remainder of a negative value has a sign of its own, which would
  // land after the point. The padding to six digits matters, since 5 us must read "0.000005".
  char text[48];
  std::snprintf(text, sizeof text, "%" PRId64 ".%06" PRId64, us / 1000000, us % 1000000);
  return text;
}

// Halving the difference keeps a + b from overflowing. An odd distance rounds towards a: 0 and
// 33367 give 16683.
int64_t Midpoint(int64_t a, int64_t b) { return a + (b - a) / 2; }

constexpr int64_t kSeekLeadUs = 1;

// The key picture nearest to `target_us`, after picture `after` (an index into Keys; Keys.size()
// when none is left).
std::size_t NearestKey(const TVideoTimeline& timeline, int64_t target_us, std::size_t after_picture) {
  std::size_t best = timeline.Keys.size();
  int64_t best_distance = std::numeric_limits<int64_t>::max();
  for (std::size_t k = 0; k < timeline.Keys.size(); ++k) {
    const std::size_t picture = timeline.Keys[k];
    // Skipping keys up to the last start keeps the starts strictly rising, so no range is empty
    // and no key is used twice.
    if (picture <= after_picture) continue;
    const int64_t distance = std::llabs(timeline.PictureUs(picture) - target_us);
    // On equal distances the earlier key stays, as only a smaller distance replaces it.
    if (distance < best_distance) {
      best_distance = distance;
      best = k;
    }
  }
  return best;
}

std::string StemOf(const std::string& path) { return fs::path(path).stem().string(); }
// The extension keeps its dot (".mkv"), so PlanChunks can append it to a name as it is.
std::string ExtensionOf(const std::string& path) { return fs::path(path).extension().string(); }

}  // namespace

// Aims at evenly spaced times and takes the nearest key picture for each: with 4 ranges over
// pictures from 0 to 60 s the targets are 15, 30 and 45 s. Sparse keys can give fewer ranges than
// asked for, so callers go by the size of the result. The ranges follow each other without a gap
// and cover all pictures.
std::vector<TChunkRange> ChunkRanges(const TVideoTimeline& timeline, int count) {
  const std::size_t pictures = timeline.Pictures.size();
  std::vector<std::size_t> starts{0};
  if (count >= 2 && pictures > 1) {
    const int64_t first_us = timeline.PictureUs(0);
    const int64_t span_us = timeline.PictureUs(pictures - 1) - first_us;
    for (int i = 1; i < count; ++i) {
      const int64_t target = first_us + span_us * i / count;
      const std::size_t key = NearestKey(timeline, target, starts.back());
      // The last start only moves forward, so when no key is left after it, later targets would
      // find none either.
      if (key == timeline.Keys.size()) break;
      starts.push_back(timeline.Keys[key]);
    }
  }
  std::vector<TChunkRange> ranges;
  if (pictures == 0) {
    // A timeline without pictures still gives one default range, so the plan has a part to run.
    ranges.push_back({});
    return ranges;
  }
  for (std::size_t r = 0; r < starts.size(); ++r) {
    TChunkRange range;
    range.FirstPicture = starts[r];
    range.EndPicture = r + 1 < starts.size() ? starts[r + 1] : pictures;
    range.StartUs = timeline.PictureUs(range.FirstPicture);
    // The part's zero is its first picture's time, so that pictures keeping their own times
    // (vsync 2) land on the ticks the whole job gives them; 1 us early, so that the rounding of
    // the time into the source's time base (to its nearest tick, the first picture's) cannot put
    // that picture before the start. The picture before it is at least a tick earlier.
    if (r > 0) range.SeekUs = range.StartUs - kSeekLeadUs;
    // The end is set halfway between the last picture of this range and the first of the next, so
    // rounding cannot move either across it. With pictures 40 ms apart, a start at 5 s and the
    // next range at 10 s, the midpoint is 9,980,000 us; less the seek time of 4,999,999 that makes
    // 4,980,001. The last range keeps its default length and runs to the source's end.
    if (r + 1 < starts.size())
      range.LengthUs =
          Midpoint(timeline.PictureUs(range.EndPicture - 1), timeline.PictureUs(range.EndPicture)) - range.SeekUs;
    ranges.push_back(range);
  }
  return ranges;
}

// The preset decides alone when there is one; without it the task's option lines are read. A
// preset without video and options that cannot be read both give an empty name, which ChunkRefusal
// takes as no video encoding.
std::string JobVideoEncoder(const TJobRecord& job) {
  if (job.Preset) return job.Preset->Video ? job.Preset->Video->Encoder : std::string();
  try {
    return TaskOutputOptions(job).VideoCodec;
  } catch (const std::exception&) {
    return {};
  }
}

// Gives the first reason against splitting, or an empty text when the job can be split. PlanChunks
// does not check again, so this has to be asked before it.
std::string ChunkRefusal(const TJobRecord& job) {
  if (!job.Facts.HasVideo()) return "the source has no video";
  const std::string encoder = JobVideoEncoder(job);
  if (encoder.empty() || encoder == "copy") return "the job does not encode video";
  if (job.Engine.CopyCompatible) return "--copy-compatible decides per stream whether to encode";
  // PlanChunks adds ss, t and itsoffset lines of its own, and the other options also act on the
  // job's times or picture count as a whole, which a part does not see.
  for (const std::string* lines : {&job.InputOptionLines, &job.OutputOptionLines}) {
    std::size_t at = 0;
    while (at < lines->size()) {
      // The last line may lack a newline: find then gives npos, and min turns that into the end of
      // the text.
      const std::size_t end = std::min(lines->find('\n', at), lines->size());
      const std::string line = lines->substr(at, end - at);
      // A name counts only at the very start of a line, so "t=10" is caught while a longer option
      // ending in "t=" is not.
      for (const char* name : {"ss=", "t=", "itsoffset=", "copyts=", "pass=", "vframes="})
        if (line.rfind(name, 0) == 0) return std::string("the job sets '") + name + "' itself";
      at = end + 1;
    }
  }
  return {};
}

// Each part is a copy of the whole job with its own output, time range and no sound, so the
// encoder settings are the same in all of them, as a join by packet copy needs. Parts, VideoParts
// and PartStartUs are filled together and share one index, that of the range.
TChunkPlan PlanChunks(const TJobRecord& job, const TVideoTimeline& timeline, const std::vector<TChunkRange>& ranges,
                      const std::string& part_folder, bool has_sound) {
  TChunkPlan plan;
  plan.Ranges = ranges;
  const std::string stem = StemOf(job.Output);
  const std::string extension = ExtensionOf(job.Output);
  const fs::path folder(part_folder);
  for (std::size_t r = 0; r < ranges.size(); ++r) {
    const TChunkRange& range = ranges[r];
    TJobRecord part = job;
    char name[32];
    std::snprintf(name, sizeof name, ".chunk-%02zu", r);
    part.Output = (folder / ("." + stem + name + extension)).string();
    part.KeepFileTime = false;
    // The parts hold neither sound nor the joined file's tags, so this work is left to the other
    // part, which keeps the job's loudness and metadata settings.
    part.Engine.Loudness.reset();
    part.Engine.TruePeak = -1.0;
    part.Engine.Metadata = TMetadataChoice::kStrip;
    part.Engine.DateFromFile = false;
    // The first range has no seek time and gets no ss line, so it reads from the source's
    // beginning.
    if (range.SeekUs > 0) part.InputOptionLines = "ss=" + SecondsOption(range.SeekUs) + "\n" + job.InputOptionLines;
    std::string lines = job.OutputOptionLines;
    // Without the newline an added option would run into the job's last one, as in "crf=20an=1".
    if (!lines.empty() && lines.back() != '\n') lines += '\n';
    lines += "an=1\nsn=1\n";
    // A zero length stands for "up to the end" and must not be written as t=0.
    if (range.LengthUs > 0) lines += "t=" + SecondsOption(range.LengthUs) + "\n";
    part.OutputOptionLines = lines;
    plan.Join.VideoParts.push_back(part.Output);
    plan.Join.PartStartUs.push_back(range.StartUs);
    plan.Parts.push_back(std::move(part));
  }
  if (has_sound) {
    // Sound, subtitles, tags and chapters are made in one run over the whole source, with no
    // joints in them; only the video is turned off.
    TJobRecord other = job;
    other.Output = (folder / ("." + stem + ".sound" + extension)).string();
    other.KeepFileTime = false;
    std::string lines = job.OutputOptionLines;
    if (!lines.empty() && lines.back() != '\n') lines += '\n';
    other.OutputOptionLines = lines + "vn=1\n";
    plan.Join.OtherPart = other.Output;
    plan.Other = std::move(other);
  }
  plan.Join.Output = job.Output;
  if (job.Preset) {
    plan.Join.Container = job.Preset->Container;
    plan.Join.MuxerOptions = job.Preset->MuxerOptions;
  } else {
    try {
      plan.Join.Container = TaskOutputOptions(job).FileFormat;
    } catch (const std::exception&) {
    }
  }
  // The encoder's ticks: the source's rate unless the job sets a rate of its own.
  std::string rate_asked;
  try {
    rate_asked = job.Preset ? std::string() : TaskOutputOptions(job).FrameRate;
  } catch (const std::exception&) {
  }
  // The text only has to be non-empty: with a capped rate the source's rate may not be the
  // output's, so no picture tick is set and OpenNext places the parts by their start times alone.
  if (job.Preset && job.Preset->Video && job.Preset->Video->MaxFrameRate > 0) rate_asked = "max";
  if (rate_asked.empty() && timeline.FrameRateNum > 0 && timeline.FrameRateDen > 0) {
    // A tick is the inverse of the rate, hence the swap: 25/1 pictures a second give a tick of
    // 1/25 s.
    plan.Join.PictureTickNum = timeline.FrameRateDen;
    plan.Join.PictureTickDen = timeline.FrameRateNum;
  }
  // A muxer that keeps negative times (MP4's edit lists) needs no lead.
  const AVOutputFormat* muxer = ff::av_guess_format(plan.Join.Container.empty() ? nullptr : plan.Join.Container.c_str(),
                                                    job.Output.c_str(), nullptr);
  // An unknown muxer is treated as one that cannot keep negative times. The lead moves the other
  // part's times up so that those slightly below zero survive in its file; TOtherPart takes the
  // same amount off again through OtherLeadUs.
  if (plan.Other && !(muxer && (muxer->flags & AVFMT_TS_NEGATIVE))) {
    plan.Other->InputOptionLines = "itsoffset=" + SecondsOption(kSoundLeadUs) + "\n" + job.InputOptionLines;
    plan.Join.OtherLeadUs = kSoundLeadUs;
  }
  // What the source's pictures give (its declared duration may claim more than a damaged file holds).
  plan.Join.ExpectedUs = timeline.LengthUs();
  return plan;
}

// Gives the number of parts worth running at once, or 0 for no split. The cores, the length and
// kMaxChunks each set a limit and the smallest wins: libx265 at 1920x1080 on 16 cores allows 16 /
// 3 = 5 parts, fewer if the source is short.
int AutoChunkCount(const std::string& encoder, const std::string& speed, int64_t pixels, int64_t duration_us,
                   int cores) {
  int cores_per_chunk = 0;
  const bool large = pixels >= 1280LL * 720;
  if (encoder == "libx265") {
    cores_per_chunk = large ? 3 : 2;
  } else if (encoder == "libsvtav1") {
    // Its slow presets keep the cores busy by themselves; a speed that is no number is its default.
    char* end = nullptr;
    const long preset = std::strtol(speed.c_str(), &end, 10);
    // The whole text must be a number: "6" counts, while "" and "6x" are handled like the default
    // speed and may be split.
    const bool numbered = !speed.empty() && end && *end == '\0';
    if (numbered && preset < 6) return 0;
    cores_per_chunk = large ? 3 : 2;
  } else if (encoder == "libxvid" || encoder == "mpeg4") {
    cores_per_chunk = 1;
  } else {
    // This return also keeps cores_per_chunk from being zero at the division below.
    return 0;
  }
  if (duration_us <= 0 || cores <= 1) return 0;
  const int64_t by_length = duration_us / kMinChunkUs;
  const int64_t count = std::min<int64_t>({cores / cores_per_chunk, by_length, kMaxChunks});
  // A single part would only add a join, so it counts as no split.
  return count >= 2 ? static_cast<int>(count) : 0;
}

namespace {

// An input part: its file, opened with its streams' information.
struct TPartInput {
  InputFormatContextPtr File;
  int Video = -1;
};

// Returns the problem, or an empty text on success. A file without video is no problem here:
// part.Video stays -1, and callers that need video check it.
std::string OpenPart(const std::string& path, TPartInput& part) {
  AVFormatContext* raw = nullptr;
  const std::string library_name = LibraryInputName(path);
  const int opened = ff::avformat_open_input(&raw, library_name.c_str(), nullptr, nullptr);
  if (opened < 0) return OpenErrorTextWithCause(path, opened);
  // Owned from here on, so the file is closed with the part if reading its stream information
  // fails.
  part.File.reset(raw);
  int info;
  {
    // Probing the streams may open and close decoders, so it is done under the lock shared for
    // codec work.
    std::lock_guard<std::mutex> lock(CodecLock());
    info = ff::avformat_find_stream_info(raw, nullptr);
  }
  if (info < 0) return OpenErrorTextWithCause(path, info);
  // Cover art is stored as a video stream too; skipping attached pictures makes the first real
  // video stream the one that is joined.
  for (unsigned i = 0; i < raw->nb_streams; ++i)
    if (raw->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        !(raw->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      part.Video = static_cast<int>(i);
      break;
    }
  return {};
}

std::string LibraryText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  ff::av_strerror(code, text, sizeof text);
  return text;
}

// A stream of the joined file like `in`: its parameters, tags, disposition and side data.
AVStream* CopyStream(AVFormatContext* out, const AVStream* in) {
  AVStream* stream = ff::avformat_new_stream(out, nullptr);
  if (!stream) return nullptr;
  if (ff::avcodec_parameters_copy(stream->codecpar, in->codecpar) < 0) return nullptr;
  const unsigned tag = in->codecpar->codec_tag;
  // A tag belongs to the container it was read from. If the joined file's muxer does not map it to
  // the same codec, it is cleared and the muxer chooses its own.
  if (tag && out->oformat->codec_tag && ff::av_codec_get_id(out->oformat->codec_tag, tag) != in->codecpar->codec_id)
    stream->codecpar->codec_tag = 0;
  // Only a proposal: avformat_write_header may change it, so the packet sources read the stream's
  // time base anew for each packet.
  stream->time_base = in->time_base;
  stream->avg_frame_rate = in->avg_frame_rate;
  stream->r_frame_rate = in->r_frame_rate;
  stream->sample_aspect_ratio = in->sample_aspect_ratio;
  stream->disposition = in->disposition;
  ff::av_dict_copy(&stream->metadata, in->metadata, 0);
  for (int i = 0; i < in->nb_side_data; ++i) {
    const AVPacketSideData& side = in->side_data[i];
    uint8_t* data = ff::av_stream_new_side_data(stream, side.type, side.size);
    if (data) std::memcpy(data, side.data, side.size);
  }
  return stream;
}

// The chapters of `in` onto `out` (which has none).
void CopyChapters(AVFormatContext* out, const AVFormatContext* in) {
  if (in->nb_chapters == 0) return;
  // Allocated with FFmpeg's allocator because the output context frees the array and the chapters
  // with it.
  out->chapters = static_cast<AVChapter**>(ff::av_mallocz(sizeof(AVChapter*) * in->nb_chapters));
  if (!out->chapters) return;
  for (unsigned i = 0; i < in->nb_chapters; ++i) {
    AVChapter* chapter = static_cast<AVChapter*>(ff::av_mallocz(sizeof(AVChapter)));
    if (!chapter) break;
    const AVChapter* from = in->chapters[i];
    chapter->id = from->id;
    chapter->time_base = from->time_base;
    chapter->start = from->start;
    chapter->end = from->end;
    ff::av_dict_copy(&chapter->metadata, from->metadata, 0);
    // The count rises only once a chapter is filled in, so a failed allocation leaves a shorter
    // but valid list.
    out->chapters[out->nb_chapters++] = chapter;
  }
}

// The packets of one file, one at a time, with their times moved into the joined file's streams.
class TPacketSource {
 public:
  virtual ~TPacketSource() = default;
  // The next packet (its stream index and times those of the joined file): true, or false at the
  // end (Problem says whether the end is a failure).
  virtual bool Next(AVPacket* packet) = 0;
  std::string Problem;
};

// Presents the video parts as one continuous stream, with one part open at a time. Runs only after
// the joined file's header is written, when out's time base is final.
class TVideoParts final : public TPacketSource {
 public:
  TVideoParts(const TJoinStep& step, AVStream* out) : step_(step), out_(out) {}

  bool Next(AVPacket* packet) override {
    while (true) {
      if (!part_.File) {
        if (next_ >= step_.VideoParts.size()) return false;
        if (!OpenNext()) return false;
      }
      const int read = ff::av_read_frame(part_.File.get(), packet);
      if (read < 0) {
        if (read != AVERROR_EOF) {
          // OpenNext has already moved next_ on, so the part being read is the one before it.
          Problem = "cannot read '" + step_.VideoParts[next_ - 1] + "': " + LibraryText(read);
          return false;
        }
        // The end of a part is not the end of the stream: closing the file makes the next round
        // open the following part.
        part_.File.reset();
        continue;
      }
      if (packet->stream_index != part_.Video) {
        ff::av_packet_unref(packet);
        continue;
      }
      const AVRational in_tb = part_.File->streams[part_.Video]->time_base;
      ff::av_packet_rescale_ts(packet, in_tb, out_->time_base);
      packet->stream_index = out_->index;
      if (packet->pts != AV_NOPTS_VALUE) packet->pts += shift_;
      if (packet->dts != AV_NOPTS_VALUE) {
        packet->dts += shift_;
        // Decoding times only ever rise; a joint where the next part's reordering delay reaches
        // back before the last packet gets the next tick, which its picture still comes after.
        if (last_dts_ != AV_NOPTS_VALUE && packet->dts <= last_dts_) {
          // With a last time of 100, a packet at 98 gets 101. If its picture time is below that,
          // the packet would be decoded after it is shown, and the join fails.
          packet->dts = last_dts_ + 1;
          if (packet->pts != AV_NOPTS_VALUE && packet->dts > packet->pts) {
            Problem = "the parts overlap at joint " + std::to_string(next_ - 1);
            ff::av_packet_unref(packet);
            return false;
          }
        }
        last_dts_ = packet->dts;
      }
      // Pictures come in decoding order, so the end is the largest one seen, not the last. A
      // packet without a duration counts as one tick, which keeps the next part off this picture.
      if (packet->pts != AV_NOPTS_VALUE)
        end_ = std::max(end_, packet->pts + std::max<int64_t>(packet->duration, 1));
      ++packets_;
      return true;
    }
  }

  int64_t Packets() const { return packets_; }
  int64_t EndUs() const { return end_ == AV_NOPTS_VALUE ? -1 : ff::av_rescale_q(end_, out_->time_base, AV_TIME_BASE_Q); }

 private:
  bool OpenNext() {
    const std::string& path = step_.VideoParts[next_];
    part_ = TPartInput{};
    if (const std::string problem = OpenPart(path, part_); !problem.empty()) {
      Problem = problem;
      return false;
    }
    if (part_.Video < 0) {
      Problem = "'" + path + "' holds no video";
      return false;
    }
    const AVStream* in = part_.File->streams[part_.Video];
    // The part's first picture goes where the source has it (a muxer that moved the part's times
    // to keep them non-negative moved them for that part alone), never onto the part before.
    if (next_ < step_.PartStartUs.size()) {
      // What the part's own file says its first picture's time is, in ticks of the joined stream;
      // a part that declares none counts as starting at 0.
      const int64_t first =
          in->start_time != AV_NOPTS_VALUE ? ff::av_rescale_q(in->start_time, in->time_base, out_->time_base) : 0;
      int64_t target = ff::av_rescale_q(step_.PartStartUs[next_], AV_TIME_BASE_Q, out_->time_base);
      if (step_.PictureTickNum > 0 && step_.PictureTickDen > 0) {
        // On the tick the whole job's encoder gives that picture (rounded half to even as it is).
        const AVRational tick{step_.PictureTickNum, step_.PictureTickDen};
        const double ticks = static_cast<double>(step_.PartStartUs[next_]) / 1e6 / av_q2d(tick);
        // At 25 pictures a second a start of 10,000,000 us is tick 250, or 128000 in a time base
        // of 1/12800. If the part's file starts at 1024, shift_ becomes 126976.
        target = ff::av_rescale_q(static_cast<int64_t>(std::nearbyint(ticks)), tick, out_->time_base);
      }
      if (end_ != AV_NOPTS_VALUE) target = std::max(target, end_);
      shift_ = target - first;
    }
    ++next_;
    return true;
  }

  // Held by reference, so the step must outlive this source.
  const TJoinStep& step_;
  AVStream* out_;
  TPartInput part_;
  std::size_t next_ = 0;
  int64_t shift_ = 0;
  // This and end_ carry over from part to part, unlike shift_, which is worked out for each; the
  // checks at the joints depend on it.
  int64_t last_dts_ = AV_NOPTS_VALUE;
  int64_t end_ = AV_NOPTS_VALUE;
  int64_t packets_ = 0;
};

// Reads the part with everything but the video. It does not own the file, which must stay open as
// long as Next is called. The map has one entry for each input stream, null for those left out of
// the joined file.
class TOtherPart final : public TPacketSource {
 public:
  TOtherPart(AVFormatContext* in, std::vector<AVStream*> map, int64_t lead_us)
      : in_(in), map_(std::move(map)), lead_us_(lead_us) {}
  bool Next(AVPacket* packet) override {
    while (true) {
      const int read = ff::av_read_frame(in_, packet);
      if (read < 0) {
        if (read != AVERROR_EOF) Problem = "cannot read the sound part: " + LibraryText(read);
        return false;
      }
      // A stream that turns up only while reading lies beyond the map and is dropped like an
      // unmapped one.
      AVStream* out = packet->stream_index < static_cast<int>(map_.size()) ? map_[packet->stream_index] : nullptr;
      if (!out) {
        ff::av_packet_unref(packet);
        continue;
      }
      ff::av_packet_rescale_ts(packet, in_->streams[packet->stream_index]->time_base, out->time_base);
      packet->stream_index = out->index;
      const int64_t lead = ff::av_rescale_q(lead_us_, AV_TIME_BASE_Q, out->time_base);
      if (packet->pts != AV_NOPTS_VALUE) packet->pts -= lead;
      if (packet->dts != AV_NOPTS_VALUE) packet->dts -= lead;
      if (packet->pts != AV_NOPTS_VALUE)
        end_ = std::max(end_, ff::av_rescale_q(packet->pts + std::max<int64_t>(packet->duration, 0), out->time_base,
                                               AV_TIME_BASE_Q));
      return true;
    }
  }
  int64_t EndUs() const { return end_; }

 private:
  AVFormatContext* in_;
  std::vector<AVStream*> map_;
  int64_t lead_us_;
  // Kept in microseconds, since the mapped streams can differ in time base; -1 until a packet with
  // a time has been read.
  int64_t end_ = -1;
};

// Where a packet stands in the joined file's order, in microseconds.
int64_t OrderUs(const AVPacket* packet, const AVFormatContext* out) {
  const int64_t time = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
  // A packet without times sorts before all others and is written at once, so it cannot hold up
  // the merge.
  if (time == AV_NOPTS_VALUE) return std::numeric_limits<int64_t>::min();
  return ff::av_rescale_q(time, out->streams[packet->stream_index]->time_base, AV_TIME_BASE_Q);
}

}  // namespace

// The joined video stream is described by the first part alone, so the packets of all parts must
// fit its codec parameters. A failure at any step ends in fail, which removes the written file and
// reports the problem.
TJoinResult JoinChunks(const TJoinStep& step) {
  TJoinResult result;
  if (step.VideoParts.empty()) {
    result.Problem = "no parts to join";
    return result;
  }
  const std::string write_path = CanStageOutput(step.Output) ? PartialOutputPath(step.Output) : step.Output;
  const auto fail = [&](const std::string& problem) {
    result.Problem = problem;
    std::remove(write_path.c_str());
    return result;
  };

  TPartInput first;
  if (const std::string problem = OpenPart(step.VideoParts.front(), first); !problem.empty()) return fail(problem);
  if (first.Video < 0) return fail("'" + step.VideoParts.front() + "' holds no video");
  TPartInput other;
  if (!step.OtherPart.empty())
    if (const std::string problem = OpenPart(step.OtherPart, other); !problem.empty()) return fail(problem);

  AVFormatContext* raw = nullptr;
  // An empty container is guessed from the final name, not from write_path, whose name is only
  // temporary.
  const int allocated = ff::avformat_alloc_output_context2(
      &raw, nullptr, step.Container.empty() ? nullptr : step.Container.c_str(), step.Output.c_str());
  if (allocated < 0 || !raw) return fail("cannot make the joined file '" + step.Output + "': " + LibraryText(allocated));
  OutputFormatContextPtr out(raw);

  std::vector<TReadBackStream> wanted;
  const AVStream* first_video = first.File->streams[first.Video];
  AVStream* video = CopyStream(out.get(), first_video);
  if (!video) return fail("cannot make the joined file's video stream");
  wanted.push_back({AVMEDIA_TYPE_VIDEO, first_video->codecpar->codec_id});
  std::vector<AVStream*> other_map;
  if (other.File) {
    other_map.assign(other.File->nb_streams, nullptr);
    for (unsigned i = 0; i < other.File->nb_streams; ++i) {
      const AVStream* in = other.File->streams[i];
      const int kind = in->codecpar->codec_type;
      if (kind != AVMEDIA_TYPE_AUDIO && kind != AVMEDIA_TYPE_SUBTITLE) continue;
      AVStream* stream = CopyStream(out.get(), in);
      if (!stream) return fail("cannot make the joined file's streams");
      other_map[i] = stream;
      // Subtitles are copied but not listed in wanted, so the commit is told of video and audio
      // streams only.
      if (kind == AVMEDIA_TYPE_AUDIO) wanted.push_back({kind, in->codecpar->codec_id});
    }
    ff::av_dict_copy(&out->metadata, other.File->metadata, 0);
    CopyChapters(out.get(), other.File.get());
  } else {
    ff::av_dict_copy(&out->metadata, first.File->metadata, 0);
  }
  first = TPartInput{};  // read again from its start below

  if (!(out->oformat->flags & AVFMT_NOFILE)) {
    const int opened = ff::avio_open(&out->pb, write_path.c_str(), AVIO_FLAG_WRITE);
    if (opened < 0) return fail(OpenErrorTextWithCause(write_path, opened));
  }
  AVDictionary* options = nullptr;
  for (const auto& [name, value] : step.MuxerOptions) ff::av_dict_set(&options, name.c_str(), value.c_str(), 0);
  // Streams, tags and chapters must be complete by now, as the muxer takes them up here.
  const int header = ff::avformat_write_header(out.get(), &options);
  ff::av_dict_free(&options);
  if (header < 0) return fail("cannot write the joined file's header: " + LibraryText(header));

  TVideoParts video_source(step, video);
  std::unique_ptr<TOtherPart> other_source;
  if (other.File) other_source = std::make_unique<TOtherPart>(other.File.get(), other_map, step.OtherLeadUs);
  PacketPtr video_packet = PacketPtr::Alloc();
  PacketPtr other_packet = PacketPtr::Alloc();
  if (!video_packet || !other_packet) return fail("out of memory");
  bool video_ready = video_source.Next(video_packet.get());
  bool other_ready = other_source && other_source->Next(other_packet.get());
  while (video_ready || other_ready) {
    // Both sources keep one packet ready and the earlier one goes out; on equal times the video
    // goes first.
    const bool take_video =
        video_ready && (!other_ready || OrderUs(video_packet.get(), out.get()) <= OrderUs(other_packet.get(), out.get()));
    AVPacket* packet = take_video ? video_packet.get() : other_packet.get();
    // The muxer takes over the packet's reference and leaves it blank, so the same packet can be
    // filled again by Next.
    const int written = ff::av_interleaved_write_frame(out.get(), packet);
    if (written < 0) return fail("cannot write the joined file: " + LibraryText(written));
    if (take_video)
      video_ready = video_source.Next(video_packet.get());
    else
      other_ready = other_source->Next(other_packet.get());
  }
  // Next returns false for a failure as well as for the end, so only Problem tells a complete join
  // from one that stopped early.
  if (!video_source.Problem.empty()) return fail(video_source.Problem);
  if (other_source && !other_source->Problem.empty()) return fail(other_source->Problem);
  const int trailer = ff::av_write_trailer(out.get());
  if (trailer < 0) return fail("cannot finish the joined file: " + LibraryText(trailer));
  // The lengths are read from the output's streams: before the output is freed.
  const int64_t written_us = std::max(video_source.EndUs(), other_source ? other_source->EndUs() : -1);
  result.VideoPackets = video_source.Packets();
  out.reset();
  // other_source still points at this file, so its Next must not be called from here on.
  other = TPartInput{};
  // An output that cannot be staged was written in place: there is nothing to commit, and LengthUs
  // keeps its default.
  if (write_path == step.Output) return result;
  result.Problem = CommitWrittenOutput(write_path, step.Output, wanted, written_us, step.ExpectedUs, &result.LengthUs);
  return result;
}

namespace {

// DIR/STEM.incomplete.EXT of a part (the output commit's name for a readable piece it kept; a
// part's hidden name is its own, so no other file has it).
std::string KeptPiecePath(const std::string& part) {
  const fs::path path(part);
  return (path.parent_path() / (path.stem().string() + ".incomplete" + path.extension().string())).string();
}

}  // namespace

void RemoveChunkParts(const TChunkPlan& plan) {
  // Taking an error code keeps remove from throwing; it is not looked at, as a part that was never
  // written is no failure here.
  std::error_code ec;
  // A part that failed on a damaged source may have left its readable piece beside it.
  for (const TJobRecord& part : plan.Parts) {
    fs::remove(part.Output, ec);
    fs::remove(KeptPiecePath(part.Output), ec);
  }
  if (plan.Other) {
    fs::remove(plan.Other->Output, ec);
    fs::remove(KeptPiecePath(plan.Other->Output), ec);
  }
}

}  // namespace tessivane::jobs
