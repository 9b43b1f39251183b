// What a task's output file goes through between its creation and the task's end, so that no file
// under an output's own name claims more than is true:
//   - the output is written under a hidden temporary name beside it (DIR/.NAME.part);
//   - when the run has ended, the temporary file is read back (every stream the task created is
//     present with its codec, the end of each audio and video stream decodes, the length matches
//     what the source should give within 2 % or 0.5 s: the video's length for an output with
//     video, the sound's declared length for a sound-only one; a declared length no stream
//     supports is named implausible), no stream starts after the others ended or with more than
//     10 s of nothing before it, and the source is checked for having changed while it was read;
//   - a finished run that passes, and a stopped run whose file reads back, are renamed onto the
//     output's own name; a failure removes the file, unless it holds a readable part, which is
//     kept as DIR/STEM.incomplete.EXT and named in the failure's message.
// A task freed without running removes its temporary file. A killed program leaves only
// temporary files, which no output name ever counts as taken.
//
// Used by the component for every output it creates; the owner (TFFmpeg) calls the steps on the
// thread that owns the task at that moment (setup on the caller's thread, Finish on the run's).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "probe/ReadBack.h"

namespace tessivane {

class TCustomFFmpeg;
class TFFmpeg;

// DIR/.NAME.part for DIR/NAME.
std::string PartialOutputPath(const std::string& final_path);
// True for a file name (no folder) of the form ".NAME.part".
bool IsPartialOutputName(const std::string& file_name);
// DIR/STEM.incomplete.EXT, or DIR/STEM.incomplete-1.EXT ... when that exists.
std::string IncompleteOutputPath(const std::string& final_path);
// Whether an output of this name is a plain file that can be written under a temporary name (not
// a protocol URL, a pipe, a device or an image-sequence pattern).
bool CanStageOutput(const std::string& final_path);

// The length a finished output must have and how it compares, in words: "" when `length_us` is
// within max(2 %, 0.5 s) of `expected_us` (or `expected_us` is unknown, -1), else a reason.
// `source_ended_early` picks the wording: the source ran out (a damaged or incomplete file), or
// the output lost what was written. `implausible`: the source's declared length is one no stream
// supports (a damaged header), so the text names it so instead of quoting it.
std::string LengthMismatchText(int64_t length_us, int64_t expected_us, bool source_ended_early,
                               bool implausible = false);

// The end of a finished output that the caller wrote itself under `write_path` (the temporary name
// of `final_path`): the same read-back check a task's output gets (the streams, the end of every
// audio and video stream decoding, no stream starting late, the length within max(2 %, 0.5 s) of
// what was written and of what the source gives), then the rename onto `final_path`. A failure
// removes the file. Returns "" or the reason; `length_us` (when given) gets the read-back length.
std::string CommitWrittenOutput(const std::string& write_path, const std::string& final_path,
                                const std::vector<TReadBackStream>& streams, int64_t written_us, int64_t expected_us,
                                int64_t* length_us = nullptr);

class TOutputCommit {
 public:
  TOutputCommit() = default;
  ~TOutputCommit();
  TOutputCommit(const TOutputCommit&) = delete;
  TOutputCommit& operator=(const TOutputCommit&) = delete;

  // Before the engine opens output `final_path`: sets the engine's write name to the temporary
  // name when the output can be staged.
  void Prepare(TCustomFFmpeg& engine, const std::string& final_path);
  // After the open: false clears what Prepare set; true records the output's streams, the length
  // its source should give, and the source's size and time for the end-of-run check.
  void Opened(TCustomFFmpeg& engine, bool ok);
  // After the run, its files closed: the check, then rename or removal. A finished run that
  // fails the check, a rename that fails and a kept part change `ExceptionRaised` and
  // `TerminateMessage` of the task. `reported_ms` is the output time of the run's last report
  // (what the engine wrote), -1 when none.
  void Finish(TFFmpeg& task, int64_t reported_ms);
  // After Finish: every output is under its own name (renamed after its check), and the
  // read-back length of the first one (-1 when none was read back).
  bool AllWritten() const;
  bool AnyStaged() const { return !outputs_.empty(); }
  int64_t FirstLengthUs() const;
  // Removes every temporary file not yet renamed (the task never ran, or was freed).
  void Discard();

 private:
  struct Staged {
    std::string final_path;
    std::string write_path;
    std::vector<TReadBackStream> streams;
    int64_t expected_us = -1;
    bool expected_implausible = false;  // what the source declares, no stream supports
    bool timestamps_moved = false;      // the job keeps (copyts) or shifts (itsoffset) them
    std::string source_path;
    off_t source_size = -1;
    int64_t source_mtime_ns = 0;
    bool done = false;  // renamed or removed
    bool renamed = false;       // it is under its own name
    int64_t length_us = -1;     // read back by Finish
  };
  std::string FinishOne(Staged& out, bool finished, bool failed, int64_t reported_ms, std::string& kept);

  std::vector<Staged> outputs_;
  std::string pending_final_;  // between Prepare and Opened
};

}  // namespace tessivane
