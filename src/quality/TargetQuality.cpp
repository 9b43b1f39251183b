#include "quality/TargetQuality.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "component/EngineComponent.h"
#include "engine/ThreadPolicy.h"
#include "jobs/JobJson.h"
#include "jobs/JobRunner.h"
#include "medialib/FFmpegHeaders.h"
#include "medialib/MediaLib.h"
#include "medialib/Owners.h"
#include "metrics/Compare.h"
#include "probe/AVProbe.h"

namespace tessivane::quality {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr int64_t kSecond = 1'000'000;
// A sample is this share of the source's length, within the bounds below.
constexpr double kSampleShare = 0.01;
constexpr int64_t kMinSampleUs = 2 * kSecond;
constexpr int64_t kMaxSampleUs = 6 * kSecond;
// A source up to this long is sampled as one range from its start.
constexpr int64_t kShortSourceUs = 8 * kSecond;
// A source shorter than this is sampled at its middle and its motion only: a third range of the
// shortest length would make every trial cost a tenth of the source (a minute's clip).
constexpr int64_t kThreeSamplesUs = 120 * kSecond;
// The cache's form; a file of another version is not read (2: the source's video bytes, per
// sample and in all, and trial bytes predicted from them).
constexpr int kCacheVersion = 2;

// FNV-1a, 64 bits: a name for a text that stays the same from one build to the next.
std::string Fingerprint(const std::string& text) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char name[17];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
  return name;
}

std::string SecondsText(int64_t us) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", static_cast<double>(us) / kSecond);
  return text;
}

// The source as the cache knows it: its absolute path, size and modification time.
struct TSourceIdentity {
  std::string Path;
  int64_t Bytes = -1;
  int64_t ModifiedNs = 0;
  std::string Text() const { return Path + "\n" + std::to_string(Bytes) + "\n" + std::to_string(ModifiedNs); }
};

TSourceIdentity IdentityOf(const std::string& path) {
  TSourceIdentity id;
  std::error_code ec;
  id.Path = fs::absolute(path, ec).lexically_normal().string();
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    id.Bytes = st.st_size;
    id.ModifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  }
  return id;
}

// What changes the encode besides the value: the record without its own identity, its source,
// its output and the value (and target) of its preset.
std::string EncodeKey(const jobs::TJobRecord& job) {
  jobs::TJobRecord key = job;
  key.Id = 0;
  key.Source.clear();
  key.Output.clear();
  key.KeepFileTime = false;
  key.Engine.Loudness.reset();
  key.Batch = {};
  if (key.Preset && key.Preset->Video) {
    key.Preset->Video->Quality.reset();
    key.Preset->Target.reset();
    key.Preset->Name.clear();
    key.Preset->Description.clear();
  }
  return jobs::JobRecordText(key);
}

// ---- the cache

struct TCachedTrial {
  int Value = 0;
  double Ssim = 0, Psnr = 0;
  int64_t Bytes = 0;
};

struct TCacheEntry {
  std::vector<TSample> Samples;
  // The bytes of the source's video packets other than keyframes, in each sample and in all (0
  // unknown), and its count of video packets (pictures).
  std::vector<int64_t> SampleSourceBytes;
  int64_t SourceBytes = 0;
  int64_t SourceFrames = 0;
  std::vector<TCachedTrial> Trials;
};

Json SamplesJson(const TCacheEntry& entry) {
  Json list = Json::array();
  for (size_t i = 0; i < entry.Samples.size(); ++i)
    list.push_back({{"start_us", entry.Samples[i].StartUs},
                    {"length_us", entry.Samples[i].LengthUs},
                    {"source_bytes", i < entry.SampleSourceBytes.size() ? entry.SampleSourceBytes[i] : 0}});
  return list;
}

std::optional<Json> ReadJsonFile(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  try {
    Json json = Json::parse(in);
    if (!json.is_object() || json.value("version", 0) != kCacheVersion) return std::nullopt;
    return json;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Written beside and renamed, so that a reader never sees half a file.
void WriteJsonFile(const fs::path& path, const Json& json) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const fs::path part = path.string() + ".part-" + std::to_string(getpid());
  {
    std::ofstream out(part);
    if (!out) return;
    out << json.dump(1) << "\n";
    if (!out) return;
  }
  fs::rename(part, path, ec);
  if (ec) fs::remove(part, ec);
}

std::optional<TCacheEntry> ReadEntry(const fs::path& path, const TSourceIdentity& id, const std::string& key) {
  const std::optional<Json> json = ReadJsonFile(path);
  if (!json) return std::nullopt;
  try {
    const Json& source = json->at("source");
    if (source.at("path").get<std::string>() != id.Path || source.at("bytes").get<int64_t>() != id.Bytes ||
        source.at("modified_ns").get<int64_t>() != id.ModifiedNs || json->at("encode").get<std::string>() != key)
      return std::nullopt;
    TCacheEntry entry;
    for (const Json& s : json->at("samples")) {
      entry.Samples.push_back({s.at("start_us").get<int64_t>(), s.at("length_us").get<int64_t>()});
      entry.SampleSourceBytes.push_back(s.at("source_bytes").get<int64_t>());
    }
    entry.SourceBytes = json->at("source_bytes").get<int64_t>();
    entry.SourceFrames = json->at("source_frames").get<int64_t>();
    for (const Json& t : json->at("trials"))
      entry.Trials.push_back({t.at("value").get<int>(), t.at("ssim").get<double>(), t.at("psnr").get<double>(),
                              t.at("bytes").get<int64_t>()});
    return entry;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void WriteEntry(const fs::path& path, const TSourceIdentity& id, const std::string& key, const TCacheEntry& entry) {
  Json trials = Json::array();
  for (const TCachedTrial& t : entry.Trials)
    trials.push_back({{"value", t.Value}, {"ssim", t.Ssim}, {"psnr", t.Psnr}, {"bytes", t.Bytes}});
  const Json json = {{"version", kCacheVersion},
                     {"source", {{"path", id.Path}, {"bytes", id.Bytes}, {"modified_ns", id.ModifiedNs}}},
                     {"encode", key},
                     {"samples", SamplesJson(entry)},
                     {"source_bytes", entry.SourceBytes},
                     {"source_frames", entry.SourceFrames},
                     {"trials", trials}};
  WriteJsonFile(path, json);
}

// The value the last search of this encode found for this target, on whichever source.
std::optional<int> ReadHint(const fs::path& path, const std::string& key, const presets::TQualityTarget& target) {
  const std::optional<Json> json = ReadJsonFile(path);
  if (!json) return std::nullopt;
  try {
    if (json->at("encode").get<std::string>() != key) return std::nullopt;
    for (const Json& h : json->at("found"))
      if (h.at("metric").get<std::string>() == target.Metric && std::abs(h.at("wanted").get<double>() - target.Value) < 1e-9)
        return h.at("value").get<int>();
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

void WriteHint(const fs::path& path, const std::string& key, const presets::TQualityTarget& target, int value) {
  Json found = Json::array();
  if (const std::optional<Json> json = ReadJsonFile(path); json && json->value("encode", std::string()) == key)
    for (const Json& h : json->value("found", Json::array()))
      if (!(h.value("metric", std::string()) == target.Metric && std::abs(h.value("wanted", 0.0) - target.Value) < 1e-9))
        found.push_back(h);
  found.push_back({{"metric", target.Metric}, {"wanted", target.Value}, {"value", value}});
  WriteJsonFile(path, {{"version", kCacheVersion}, {"encode", key}, {"found", found}});
}

// ---- the samples

// The video packets of a file, by their times from the file's start.
std::vector<TPacketInfo> VideoPackets(const std::string& path, int64_t& duration_us) {
  std::vector<TPacketInfo> packets;
  AVFormatContext* raw = nullptr;
  if (ff::avformat_open_input(&raw, LibraryInputName(path).c_str(), nullptr, nullptr) < 0) return packets;
  InputFormatContextPtr fc(raw);
  const int index = ff::av_find_best_stream(fc.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return packets;
  for (unsigned i = 0; i < fc->nb_streams; ++i)
    fc->streams[i]->discard = static_cast<int>(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  const AVStream* st = fc->streams[index];
  const int64_t start = fc->start_time != AV_NOPTS_VALUE ? fc->start_time : 0;
  if (duration_us <= 0 && fc->duration > 0) duration_us = fc->duration;
  PacketPtr packet = PacketPtr::Alloc();
  if (!packet) return packets;
  while (ff::av_read_frame(fc.get(), packet.get()) >= 0) {
    if (packet->stream_index == index) {
      const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (ts != AV_NOPTS_VALUE)
        packets.push_back({ff::av_rescale_q(ts, st->time_base, AV_TIME_BASE_Q) - start, packet->size,
                           (packet->flags & AV_PKT_FLAG_KEY) != 0});
    }
    ff::av_packet_unref(packet.get());
  }
  return packets;
}

// ---- the trials

struct TSampleScore {
  std::vector<double> Ssim, Psnr;
  int64_t Bytes = 0;
  int64_t VideoBytes = 0;  // of Bytes, the video stream's packets
  int64_t KeyBytes = 0;    // of those, the keyframes'
  int Keyframes = 0;
  std::string Error;
};

// The codec threads of each of `tasks` sample encodes run at once on `cores`. The encodes are
// short (a few seconds) and of unequal cost (the motion sample's), so a task's own threads take
// up the cores the others leave; how many pay differs by encoder (bench/target_quality.sh, 60 s
// 1080p, 4 cores, four encodes a round; the search's seconds at 1, 2 and 4 threads a task):
// libx265 32, 21 and 13 (with one thread it runs without its pool, at a third of the speed per
// picture), libx264 17, 14 and 31 (its frame threads lag on 50 pictures), SVT-AV1 25, 27 and 32.
// libx265's encodes each get the whole share, libx264's twice their part of it.
int TrialThreads(const std::string& encoder, int cores, int tasks) {
  cores = std::max(1, cores);
  const int share = std::max(1, (cores + tasks - 1) / std::max(1, tasks));
  if (encoder == "libx265") return std::max(share, cores);
  if (encoder == "libx264") return std::max(share, std::min(cores, share * 2));
  return share;
}

// Encodes every (value, sample) pair of a round at once on `component` and scores each against
// its range of the source. Returns the per-pair results in that order, or the reason it failed.
// `fits` holds, per sample, how the source was fitted onto the output picture, once a comparison
// found it: every encode of a sample has the same picture, so later rounds pass it on and skip
// the search for black bands and crops.
std::string EncodeAndScore(TEngineComponent& component, const jobs::TJobRecord& job, const std::vector<TSample>& samples,
                           const std::vector<int>& values, const fs::path& scratch, int cores,
                           const std::function<bool()>& stopped, std::vector<std::optional<metrics::TPictureFit>>& fits,
                           std::vector<TSampleScore>& scores) {
  struct TPair {
    int value;
    size_t sample;
    std::string output;
  };
  std::vector<TPair> pairs;
  const std::string extension = job.Preset ? "." + job.Preset->Extension : ".mkv";
  for (int value : values)
    for (size_t s = 0; s < samples.size(); ++s)
      pairs.push_back({value, s, (scratch / ("trial-" + std::to_string(value) + "-" + std::to_string(s) + extension)).string()});
  scores.assign(pairs.size(), {});

  std::mutex mutex;
  std::condition_variable cv;
  bool ended = false;
  std::vector<std::string> failures(pairs.size());
  jobs::TJobEvents events;
  events.Ended = [&](jobs::TJobId id, const jobs::TJobEnd& end) {
    if (end.Exception || !end.Finished) {
      std::lock_guard lock(mutex);
      failures[id] = end.Message.empty() ? "a sample encode did not finish" : end.Message;
    }
  };
  events.BatchEnded = [&] {
    std::lock_guard lock(mutex);
    ended = true;
    cv.notify_all();
  };
  const int tasks = static_cast<int>(pairs.size());
  component.SetThreads(TrialThreads(job.Preset->Video->Encoder, cores, tasks));
  {
    jobs::TComponentJobRunner runner(component, std::move(events));
    runner.RemoveAllTasks();
    for (size_t i = 0; i < pairs.size(); ++i) {
      jobs::TJobRecord trial = job;
      trial.Id = i;
      trial.Output = pairs[i].output;
      trial.KeepFileTime = false;
      trial.Engine.Loudness.reset();
      ApplyTargetValue(trial, pairs[i].value);
      const TSample& sample = samples[pairs[i].sample];
      if (sample.StartUs > 0) trial.InputOptionLines = "ss=" + SecondsText(sample.StartUs) + "\n" + trial.InputOptionLines;
      trial.OutputOptionLines += "t=" + SecondsText(sample.LengthUs) + "\n";
      const jobs::TJobSetup setup = runner.Prepare(trial);
      if (setup.Stage == jobs::TJobSetup::TStage::kBuildFailed) runner.DeleteTask(setup.Task);
      if (!setup.Ready()) {
        runner.RemoveAllTasks();
        return "a sample encode could not be set up: " + setup.Message;
      }
    }
    component.StartTasks(tasks);
    std::unique_lock lock(mutex);
    bool stopping = false;
    while (!ended) {
      cv.wait_for(lock, std::chrono::milliseconds(50));
      if (!stopping && stopped && stopped()) {
        stopping = true;
        lock.unlock();
        component.StopAll();
        lock.lock();
      }
    }
    lock.unlock();
    runner.RemoveAllTasks();
    if (stopping) return "stopped";
  }
  for (const std::string& f : failures)
    if (!f.empty()) return "a sample encode failed: " + f;

  // The scores, several at once within the cores.
  std::vector<std::optional<metrics::TPictureFit>> found(pairs.size());
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < pairs.size();) {
      metrics::TCompareOptions options;
      options.SourceStartUs = samples[pairs[i].sample].StartUs;
      options.Fit = fits[pairs[i].sample];
      if (stopped) options.OnProgress = [&](const metrics::TCompareProgress&) { return !stopped(); };
      const metrics::TCompareResult r = metrics::CompareFiles(pairs[i].output, job.Source, options);
      TSampleScore& score = scores[i];
      score.Error = r.Error;
      score.Ssim = r.FrameSsim;
      score.Psnr = r.FramePsnr;
      std::error_code ec;
      const auto bytes = fs::file_size(pairs[i].output, ec);
      score.Bytes = ec ? 0 : static_cast<int64_t>(bytes);
      int64_t unused = 0;
      for (const TPacketInfo& p : VideoPackets(pairs[i].output, unused)) {
        score.VideoBytes += p.Bytes;
        if (p.Key) {
          score.KeyBytes += p.Bytes;
          ++score.Keyframes;
        }
      }
      fs::remove(pairs[i].output, ec);
      if (r.Error.empty()) found[i] = r.Fit;
    }
  };
  std::vector<std::thread> threads;
  const size_t workers = std::min<size_t>(pairs.size(), static_cast<size_t>(std::max(1, cores)));
  for (size_t w = 0; w < workers; ++w) threads.emplace_back(work);
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < pairs.size(); ++i)
    if (!fits[pairs[i].sample] && found[i]) fits[pairs[i].sample] = found[i];
  for (const TSampleScore& s : scores)
    if (!s.Error.empty()) return "a sample could not be scored: " + s.Error;
  return {};
}

double Mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

std::string NumberText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string ScoreText(const std::string& metric, double score) {
  char text[32];
  if (metric == "ssim")
    std::snprintf(text, sizeof text, "SSIM %.4f", score);
  else
    std::snprintf(text, sizeof text, "PSNR %.2f dB", score);
  return text;
}

}  // namespace

std::string DefaultCacheFolder() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && *xdg == '/') return (fs::path(xdg) / "tessivane" / "quality").string();
  const char* home = std::getenv("HOME");
  return (fs::path(home && *home ? home : "/tmp") / ".cache" / "tessivane" / "quality").string();
}

std::optional<presets::TQualityTarget> JobQualityTarget(const jobs::TJobRecord& job,
                                                        const std::optional<presets::TQualityTarget>& given) {
  if (given) return given;
  if (job.Preset && job.Preset->Target) return job.Preset->Target;
  return std::nullopt;
}

void ApplyTargetValue(jobs::TJobRecord& job, int value) {
  if (!job.Preset || !job.Preset->Video) return;
  job.Preset->Video->Quality = value;
  job.Preset->Video->Bitrate.reset();
  job.Preset->Target.reset();
}

std::vector<int64_t> BytesWithin(const std::vector<TSample>& samples, const std::vector<TPacketInfo>& packets) {
  std::vector<int64_t> bytes(samples.size(), 0);
  for (const TPacketInfo& p : packets)
    if (!p.Key)
      for (size_t i = 0; i < samples.size(); ++i)
        if (p.TimeUs >= samples[i].StartUs && p.TimeUs < samples[i].StartUs + samples[i].LengthUs) bytes[i] += p.Bytes;
  return bytes;
}

int64_t PredictOutputBytes(const std::vector<TSampleBytes>& samples, int64_t source_bytes, int64_t duration_us,
                           int64_t keyframes) {
  int64_t length = 0, source = 0, between = 0, key = 0, rest = 0;
  int64_t keys = 0, cut_keys = 0;
  for (const TSampleBytes& s : samples) {
    const int64_t video = std::clamp<int64_t>(s.OutputVideoBytes, 0, std::max<int64_t>(0, s.OutputBytes));
    const int64_t key_bytes = std::clamp<int64_t>(s.OutputKeyBytes, 0, video);
    length += std::max<int64_t>(0, s.LengthUs);
    source += std::max<int64_t>(0, s.SourceBytes);
    between += video - key_bytes;
    key += key_bytes;
    rest += std::max<int64_t>(0, s.OutputBytes) - video;
    keys += std::max(0, s.OutputKeyframes);
    cut_keys += std::max(0, s.OutputKeyframes - 1);
  }
  if (length <= 0) return between + key + rest;
  const double by_length = static_cast<double>(std::max(duration_us, length)) / static_cast<double>(length);
  // The source's encoder spends on motion otherwise than the output's (a fast pan its short
  // motion search misses costs it nearly a keyframe a picture): its weighting is taken halfway,
  // the geometric mean of its scale and the length's.
  const double between_scale =
      source_bytes > 0 && source > 0
          ? std::sqrt(static_cast<double>(std::max(source_bytes, source)) / static_cast<double>(source) * by_length)
          : by_length;
  const double whole_keys =
      keyframes > 0
          ? std::max<double>(1.0, static_cast<double>(keyframes) + static_cast<double>(cut_keys) * by_length)
          : static_cast<double>(keys) * by_length;
  const double key_bytes = keys > 0 ? static_cast<double>(key) / static_cast<double>(keys) * whole_keys : 0.0;
  return static_cast<int64_t>(
      std::llround(static_cast<double>(between) * between_scale + key_bytes + static_cast<double>(rest) * by_length));
}

int64_t IntervalKeyframes(const jobs::TJobRecord& job, int64_t frames) {
  if (frames <= 0) return 1;
  int64_t interval = 250;
  if (job.Preset && job.Preset->Video && job.Preset->Video->KeyframeInterval > 0)
    interval = job.Preset->Video->KeyframeInterval;
  else if (job.Preset && job.Preset->Video && job.Preset->Video->Encoder == "libsvtav1")
    // SVT-AV1 as the libraries open it keeps to one keyframe (a minute's 1080p and 720p outputs
    // had one each), yet its short encodes put into their first picture much of what its long
    // ones spend on the pictures after (at 1080p a sample's keyframe held two fifths of its
    // bytes, and the whole output's pictures between keyframes took a third more than the
    // samples' scaled by the length): its samples' keyframes scale with the length.
    return 0;
  return (frames + interval - 1) / interval;
}

std::vector<TSample> ChooseSamples(int64_t duration_us, const std::vector<TPacketInfo>& packets) {
  if (duration_us <= 0) {
    for (const TPacketInfo& p : packets) duration_us = std::max(duration_us, p.TimeUs);
  }
  if (duration_us <= 0) return {{0, kShortSourceUs}};
  if (duration_us <= kShortSourceUs + kMinSampleUs) return {{0, std::min(duration_us, kShortSourceUs)}};
  const int64_t length =
      std::clamp(static_cast<int64_t>(static_cast<double>(duration_us) * kSampleShare), kMinSampleUs, kMaxSampleUs);
  std::vector<int64_t> keys;
  for (const TPacketInfo& p : packets)
    if (p.Key && p.TimeUs >= 0 && p.TimeUs + length <= duration_us) keys.push_back(p.TimeUs);
  std::sort(keys.begin(), keys.end());
  std::vector<TSample> samples;
  if (duration_us >= kThreeSamplesUs) samples.push_back({0, length});
  const auto overlaps = [&](int64_t start) {
    for (const TSample& taken : samples)
      if (start < taken.StartUs + taken.LengthUs && taken.StartUs < start + length) return true;
    return false;
  };
  // The keyframe nearest `wanted` within a sample's length that overlaps no sample taken; else
  // `wanted` itself.
  const auto snapped = [&](int64_t wanted) {
    int64_t best = wanted;
    int64_t distance = length + 1;
    for (int64_t key : keys)
      if (std::llabs(key - wanted) < distance && !overlaps(key)) {
        best = key;
        distance = std::llabs(key - wanted);
      }
    return best;
  };
  const int64_t middle = snapped(std::max<int64_t>(samples.empty() ? 0 : length, (duration_us - length) / 2));
  if (middle + length <= duration_us && !overlaps(middle)) samples.push_back({middle, length});
  // The range of the largest packets: windows of the sample's length, one a second, that overlap
  // no sample already taken.
  std::vector<int64_t> bytes_per_second(static_cast<size_t>(duration_us / kSecond + 1), 0);
  // Keyframes left out: their bytes tell of the picture's detail, not of its motion.
  for (const TPacketInfo& p : packets)
    if (!p.Key && p.TimeUs >= 0 && p.TimeUs < duration_us) bytes_per_second[static_cast<size_t>(p.TimeUs / kSecond)] += p.Bytes;
  const int64_t window = (length + kSecond - 1) / kSecond;
  int64_t best_start = -1, best_bytes = -1;
  for (int64_t s = 0; (s + window) * kSecond <= duration_us; ++s) {
    const int64_t start = s * kSecond;
    if (overlaps(start)) continue;
    int64_t sum = 0;
    for (int64_t k = s; k < s + window; ++k) sum += bytes_per_second[static_cast<size_t>(k)];
    if (sum > best_bytes) {
      best_bytes = sum;
      best_start = start;
    }
  }
  if (best_start >= 0 && best_bytes > 0) {
    const int64_t start = snapped(best_start);
    if (!overlaps(start)) samples.push_back({start, length});
  }
  std::sort(samples.begin(), samples.end(), [](const TSample& a, const TSample& b) { return a.StartUs < b.StartUs; });
  return samples;
}

TTargetReport FindTargetQuality(const jobs::TJobRecord& job, const TTargetRequest& request,
                                const TTargetSettings& settings) {
  const auto began = std::chrono::steady_clock::now();
  TTargetReport report;
  report.Metric = request.Target.Metric;
  report.Wanted = request.Target.Value;
  const auto fail = [&](const std::string& why) {
    report.Error = why;
    report.SearchSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    return report;
  };
  if (!job.Preset || !job.Preset->Video || job.Preset->Video->Encoder == "copy")
    return fail("a quality target needs a preset that encodes video");
  const std::optional<presets::TQualityScale> scale = presets::VideoQualityScale(job.Preset->Video->Encoder);
  if (!scale) return fail("encoder '" + job.Preset->Video->Encoder + "' has no constant-quality mode for a quality target");
  if (!medialib::LibrariesLoaded()) return fail("the media libraries are not loaded");
  if (!medialib::AVFilterLoaded())
    return fail("a quality target needs libavfilter, which could not be loaded: " + medialib::FilterLibraryError());

  const TSourceIdentity id = IdentityOf(job.Source);
  const std::string key = EncodeKey(job);
  const fs::path cache_folder = settings.CacheFolder.empty() ? fs::path(DefaultCacheFolder()) : fs::path(settings.CacheFolder);
  const fs::path entry_path = cache_folder / (Fingerprint(id.Text() + "\n" + key) + ".json");
  const fs::path hint_path = cache_folder / ("encode-" + Fingerprint(key) + ".json");

  std::optional<TCacheEntry> entry;
  if (settings.UseCache) entry = ReadEntry(entry_path, id, key);
  if (entry && !entry->Samples.empty()) {
    report.CacheHit = true;
  } else {
    entry = TCacheEntry{};
    int64_t duration = job.Facts.DurationUs;
    const auto packets = VideoPackets(job.Source, duration);
    entry->Samples = ChooseSamples(duration, packets);
    entry->SampleSourceBytes = BytesWithin(entry->Samples, packets);
    for (const TPacketInfo& p : packets)
      if (!p.Key) entry->SourceBytes += p.Bytes;
    entry->SourceFrames = static_cast<int64_t>(packets.size());
  }
  report.Samples = entry->Samples;

  // A sample past the end is as long as what is left of the source.
  std::vector<int64_t> sample_lengths;
  int64_t sample_us = 0;
  for (const TSample& s : entry->Samples) {
    sample_lengths.push_back(job.Facts.DurationUs > 0 ? std::max<int64_t>(1, std::min(s.LengthUs, job.Facts.DurationUs - s.StartUs))
                                                      : s.LengthUs);
    sample_us += sample_lengths.back();
  }
  const int64_t duration = job.Facts.DurationUs > 0 ? job.Facts.DurationUs : sample_us;
  const int64_t keyframes = IntervalKeyframes(job, entry->SourceFrames);

  TSearchSpec spec;
  spec.Metric = request.Target.Metric;
  spec.Wanted = request.Target.Value;
  // Never the lossless end of a scale (x264's CRF 0 refuses the High profile, and no quality
  // target needs it).
  spec.Min = std::max(1, static_cast<int>(std::ceil(scale->Min)));
  spec.Max = static_cast<int>(std::floor(scale->Max));
  spec.Start = static_cast<int>(scale->Start);
  spec.Slope = TypicalSlope(job.Preset->Video->Encoder, spec.Metric);
  spec.FirstSpread = TypicalFirstSpread(job.Preset->Video->Encoder, spec.Metric);
  if (settings.UseCache)
    if (const std::optional<int> hint = ReadHint(hint_path, key, request.Target)) {
      // The value another source of these settings needed: it and the next one first.
      spec.Start = *hint;
      spec.FirstSpread = 1;
    }
  if (request.MaxSizePercent && id.Bytes > 0)
    spec.MaxBytes = static_cast<int64_t>(static_cast<double>(id.Bytes) * *request.MaxSizePercent / 100.0);

  std::vector<TTrial> known;
  for (const TCachedTrial& t : entry->Trials)
    known.push_back({t.Value, spec.Metric == "psnr" ? t.Psnr : t.Ssim, t.Bytes});
  report.CachedTrials = static_cast<int>(known.size());

  std::error_code ec;
  const fs::path scratch = (settings.ScratchFolder.empty() ? fs::temp_directory_path(ec) : fs::path(settings.ScratchFolder)) /
                           ("tessivane-quality-" + std::to_string(getpid()) + "-" + Fingerprint(id.Text() + key + std::to_string(job.Id)));
  fs::create_directories(scratch, ec);
  const int cores = settings.Cores > 0 ? settings.Cores : UsableCores();
  std::string trial_error;
  TEngineComponent component;
  std::vector<std::optional<metrics::TPictureFit>> fits(entry->Samples.size());
  int rounds = 0, trials_done = 0;
  const TRunTrials run = [&](const std::vector<int>& values) -> std::optional<std::vector<TTrial>> {
    if (settings.OnRound) settings.OnRound({++rounds, values, trials_done});
    trials_done += static_cast<int>(values.size());
    std::vector<TSampleScore> scores;
    trial_error = EncodeAndScore(component, job, entry->Samples, values, scratch, cores, settings.Stopped, fits, scores);
    if (!trial_error.empty()) return std::nullopt;
    std::vector<TTrial> trials;
    for (size_t v = 0; v < values.size(); ++v) {
      std::vector<double> ssim, psnr;
      std::vector<TSampleBytes> bytes;
      for (size_t s = 0; s < entry->Samples.size(); ++s) {
        const TSampleScore& score = scores[v * entry->Samples.size() + s];
        ssim.insert(ssim.end(), score.Ssim.begin(), score.Ssim.end());
        psnr.insert(psnr.end(), score.Psnr.begin(), score.Psnr.end());
        bytes.push_back({sample_lengths[s], s < entry->SampleSourceBytes.size() ? entry->SampleSourceBytes[s] : 0, score.Bytes,
                         score.VideoBytes, score.KeyBytes, score.Keyframes});
      }
      TCachedTrial cached{values[v], Mean(ssim), Mean(psnr), PredictOutputBytes(bytes, entry->SourceBytes, duration, keyframes)};
      entry->Trials.push_back(cached);
      trials.push_back({cached.Value, spec.Metric == "psnr" ? cached.Psnr : cached.Ssim, cached.Bytes});
    }
    // Kept after every round: a search stopped half-way still saves what it measured.
    if (settings.UseCache) WriteEntry(entry_path, id, key, *entry);
    return trials;
  };
  const std::optional<TSearchOutcome> outcome = SearchQualityValue(spec, known, run);
  fs::remove_all(scratch, ec);
  if (!outcome) return fail(trial_error.empty() ? "the search found no value" : trial_error);

  report.Value = outcome->Value;
  report.Predicted = outcome->Predicted;
  report.PredictedBytes = outcome->PredictedBytes;
  report.Trials = outcome->NewTrials;
  report.Reached = outcome->Reached;
  report.Shortfall = outcome->Shortfall;
  report.AllTrials = outcome->Trials;
  const std::string wanted = ScoreText(report.Metric, report.Wanted);
  if (report.Shortfall == "quality")
    report.Message = wanted + " is out of reach: " + ScoreText(report.Metric, report.Predicted) + " at the best value " +
                     std::to_string(report.Value);
  else if (report.Shortfall == "size")
    report.Message = wanted + " is out of reach within " + NumberText(*request.MaxSizePercent) +
                     " % of the source's size: " + ScoreText(report.Metric, report.Predicted) + " at value " +
                     std::to_string(report.Value);
  else if (report.Shortfall == "rounds")
    report.Message = wanted + " was not pinned down within the search's rounds: value " + std::to_string(report.Value);
  if (settings.UseCache && report.Reached) WriteHint(hint_path, key, request.Target, report.Value);
  report.SearchSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  return report;
}

}  // namespace tessivane::quality
