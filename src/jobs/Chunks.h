// Chunks: one long video encoded as several jobs at once and joined again.
//
// The source's video is cut at key pictures into time ranges (ChunkRanges). Each range becomes a
// job record of its own that encodes that range's pictures and nothing else (video only); the
// sound, and the subtitles the job keeps, are encoded once by a record of their own; a join step
// then puts the parts into one file by stream copy (JoinChunks): every part's packets moved onto
// the place of its first picture in the source, the sound muxed in beside them, the joined file
// written under its temporary name and renamed only after the read-back check every output gets.
//
// How a range is selected. The engine's input start `ss` seeks to the key picture at or before it
// and decodes from there; pictures before `ss` are decoded but not output, so the output starts at
// the first picture at or after `ss`. A range's `ss` is its first picture's time less 1 us: the
// part's zero is that picture (pictures that keep their own times get the ticks the whole job
// gives them), and the rounding of `ss` into the source's time base (to the nearest tick) cannot
// put the picture before it. Its recording time `t` (whole milliseconds) ends half-way between its
// last picture and the next range's first; no picture starts at or after it. The first range has no `ss` (the output starts
// as the whole job's would), the last no `t` (it reads to the source's end, a damaged tail
// included). A fresh encoder starts every part with a key picture that refers to nothing before
// it, so the parts join without a seam.
//
// The records and the join step are plain data: `convert --chunks` runs them on one machine (the
// parts at once, each with its share of the cores); a plan can give each to a task of its own and
// the join to a task after them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "jobs/JobRecord.h"
#include "probe/VideoTimeline.h"

namespace tessivane::jobs {

// The sound part is encoded with its input moved kSoundLeadUs later (`itsoffset`): an encoder's
// first packet starts before the sound (AAC's 1024 samples of priming), and a container without
// edit lists (Matroska, AVI) would move the part's timestamps to make it non-negative, which a
// video-only part does not share. Moved later, the part keeps its true times; the join takes the
// lead off again and its muxer sees what the whole job's would (less than the 0.5 s the length
// check of the part allows). A muxer that keeps negative times (MP4, MOV) gets no lead.
inline constexpr int64_t kSoundLeadUs = 400000;

// One time range of the video, in pictures of the source's timeline.
struct TChunkRange {
  std::size_t FirstPicture = 0;  // index into TVideoTimeline::Pictures (a key picture)
  std::size_t EndPicture = 0;    // one past the last picture
  int64_t StartUs = 0;           // the first picture's time from the file's start
  int64_t SeekUs = 0;            // the part's input start `ss`; 0 for the first range
  int64_t LengthUs = -1;         // the part's recording time `t`; -1 for the last range
  bool operator==(const TChunkRange&) const = default;
};

// Up to `count` ranges of about equal length, each starting at a key picture (the first range at
// the first picture). Fewer when the video has fewer key pictures to cut at; one range (the whole
// video) for a count below 2 or a timeline without pictures.
std::vector<TChunkRange> ChunkRanges(const TVideoTimeline& timeline, int count);

// What joins the parts into the job's output.
struct TJoinStep {
  std::vector<std::string> VideoParts;  // the parts' files, in order
  std::vector<int64_t> PartStartUs;     // where each part's first picture goes, from the file's start
  // The ticks of the encoded pictures (1 / the encoder's rate); a part's start is put on the tick
  // the whole job would round its first picture to. 0/0: left at the source's time.
  int PictureTickNum = 0;
  int PictureTickDen = 0;
  std::string OtherPart;                // the sound (and subtitles) part; "" when there is none
  // How far the sound part's timestamps lie after the job's own (kSoundLeadUs): taken off again.
  int64_t OtherLeadUs = 0;
  std::string Output;                   // the joined file
  std::string Container;                // the muxer's short name; "" guessed from the output's name
  std::map<std::string, std::string> MuxerOptions;
  int64_t ExpectedUs = -1;              // what the source gives (its duration); -1 unknown
};

struct TChunkPlan {
  std::vector<TChunkRange> Ranges;
  std::vector<TJobRecord> Parts;    // one per range, video only
  std::optional<TJobRecord> Other;  // the sound and subtitles of the job, once; none without sound
  TJoinStep Join;
};

// "" when `job` can be encoded in chunks, else why not: it must encode video (not copy it), run in
// one pass and not decide per stream whether to copy (--copy-compatible).
std::string ChunkRefusal(const TJobRecord& job);

// The video encoder a job's output record names ("" none), and its speed preset ("" none).
std::string JobVideoEncoder(const TJobRecord& job);

// The records and the join of `job` in `ranges.size()` parts. The parts are written into
// `part_folder` (beside the output is fine: their names are hidden ones of the output's stem);
// `has_sound`: the source has sound the job writes (else no Other record).
TChunkPlan PlanChunks(const TJobRecord& job, const TVideoTimeline& timeline, const std::vector<TChunkRange>& ranges,
                      const std::string& part_folder, bool has_sound);

// The number of chunks `--chunks auto` uses on one machine of `cores` cores for a job whose video
// encoder is `encoder` at speed `speed`, `pixels` per picture, lasting `duration_us`: 0 when chunks
// bring nothing (an encoder that uses the cores well by its own threads, or a source too short).
// Chunks pay for encoders whose own threads leave cores idle: libx265, libsvtav1 at its fast
// presets (6 and above, and its default), Xvid and MPEG-4 Part 2. Each chunk is given the cores
// the encoder uses well (libx265 and libsvtav1: 3 from 720 lines, 2 below; Xvid and MPEG-4: 1),
// each chunk lasts at least kMinChunkUs, and there are at most kMaxChunks; fewer than 2 is none.
inline constexpr int64_t kMinChunkUs = 30 * 1000000LL;
inline constexpr int kMaxChunks = 16;
int AutoChunkCount(const std::string& encoder, const std::string& speed, int64_t pixels, int64_t duration_us,
                   int cores);

// What the join did.
struct TJoinResult {
  std::string Problem;       // "" when the joined file read back and is under its name
  int64_t LengthUs = -1;     // the joined file's read-back length
  int64_t VideoPackets = 0;  // pictures written
};

// Joins the parts of `step` (the parts stay; RemoveChunkParts removes them).
TJoinResult JoinChunks(const TJoinStep& step);

// Removes the part files of `plan` (whatever of them exists).
void RemoveChunkParts(const TChunkPlan& plan);

}  // namespace tessivane::jobs
