/*
 * Supplies the component tests with input clips, output paths and options, a reference time, and a
 * recorder of component events. Clips are encoded on first use and then shared by later callers in
 * the process, while output paths come from a counter so that runs do not overwrite each other.
 * The recorder's handlers append under one mutex on whichever thread raises the event, and the
 * test thread waits on the condition variable or takes copies under the same mutex.
 */
#include "component/ComponentTestSupport.h"

#include <atomic>
#include <chrono>
#include <stdexcept>

#include "support/Fixtures.h"

namespace tessivane::componenttest {

void LoadLibrariesOnce() { testing::RequireLibraries(); }

std::time_t LocalNoon15December2008() {
  std::tm local{};
  // tm_year counts from 1900 and tm_mon from 0, so 108 and 11 mean December 2008.
  local.tm_year = 108;
  local.tm_mon = 11;
  local.tm_mday = 15;
  local.tm_hour = 12;
  // -1 lets mktime decide about daylight saving; the zeroed field would claim standard time, an
  // hour off where December is in summer time.
  local.tm_isdst = -1;
  return std::mktime(&local);
}

std::string SmallClip(int seconds) {
  auto make = [](int s) {
    testing::MediaSpec spec;
    spec.path = testing::TempPath("component_clip_" + std::to_string(s) + "s.avi");
    spec.video_codec = "mpeg4";
    spec.width = 160;
    spec.height = 120;
    spec.audio_codec = "mp2";
    spec.sample_rate = 22050;
    spec.channels = 1;
    spec.duration_s = s;
    const std::string error = testing::MakeMedia(spec);
    // Throwing leaves the static below uninitialised, so the next call tries again instead of
    // returning a bad path.
    if (!error.empty()) throw std::runtime_error("cannot make " + spec.path + ": " + error);
    return spec.path;
  };
  LoadLibrariesOnce();
  // Only two lengths exist: 1 or less gives the 1 s clip, anything above it, 2 included, the 4 s
  // one.
  if (seconds <= 1) {
    static const std::string one = make(1);
    return one;
  }
  static const std::string four = make(4);
  return four;
}

std::string OutputPath(const std::string& extension) {
  static std::atomic<int> counter{0};
  return testing::TempPath("component_out_" + std::to_string(++counter) + extension);
}

TOutputOptions SmallOutput() {
  TOutputOptions o;
  o.VideoCodec = "mpeg4";
  o.AudioCodec = "mp2";
  o.AudioBitrate = 64000;
  return o;
}

// Replaces the component's three handlers and captures `this`, so the recorder must outlive any
// event still to be delivered. A test that wraps a handler has to do so after this.
EventRecorder::EventRecorder(TEngineComponent& component) {
  component.OnTerminate = [this](int index, bool finished, bool exception, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    terminations_.push_back({index, finished, exception, message, std::this_thread::get_id()});
    // The batch end is also kept in terminations_, so three tasks leave four entries.
    if (index < 0) ++batch_ends_;
    changed_.notify_all();
  };
  component.OnLog = [this](int index, TLogLevel level, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    logs_.push_back({index, level, text});
  };
  component.OnProgress = [this](int index, int frame, int, int, float, float, int64_t, int) {
    std::lock_guard<std::mutex> lock(mutex_);
    progress_.push_back({index, frame});
    changed_.notify_all();
  };
}

bool EventRecorder::WaitForBatchEnd(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The count is never reset: an end that came earlier returns at once, and a second batch needs a
  // new recorder.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return batch_ends_ > 0; });
}

bool EventRecorder::WaitForProgress(int index, int count, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    int n = 0;
    for (const auto& p : progress_) n += p.first == index;
    return n >= count;
  });
}

std::vector<Termination> EventRecorder::Terminations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return terminations_;
}

std::vector<LogEntry> EventRecorder::Logs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return logs_;
}

int EventRecorder::ProgressCount(int index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const auto& p : progress_) n += p.first == index;
  return n;
}

int EventRecorder::LastProgressFrame(int index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // -2 means that no progress arrived for this task; otherwise the latest event wins, not the
  // highest frame.
  int frame = -2;
  for (const auto& p : progress_)
    if (p.first == index) frame = p.second;
  return frame;
}

int EventRecorder::BatchEnds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return batch_ends_;
}

}  // namespace tessivane::componenttest
