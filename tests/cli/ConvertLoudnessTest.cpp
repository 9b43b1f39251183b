// tessivane-cli convert --loudness: clips mastered at very different levels come out at the
// target loudness with their true peak under the ceiling, measured on the decoded output by a
// meter of the test's own (libebur128 over the samples read back).
#include <ebur128.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "support/Fixtures.h"

namespace {

namespace fs = std::filesystem;

// The rate and channel count of every generated signal. WriteWav puts them in the header and
// ScaleTo measures with them, so a sample vector laid out differently would be mislabelled and
// scaled wrongly.
constexpr int kRate = 48000;
constexpr int kChannels = 2;

struct Measured {
  double lufs = 0, true_peak_db = 0;
  int channels = 0;
};

// Integrated loudness as BS.1770 defines it: the K-weighted power of the channels summed, front
// channels at weight 1, so a mono file is its one channel and a stereo file the sum of both.
Measured Measure(const std::vector<float>& interleaved, int rate, int channels) {
  ebur128_state* st = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate),
                                   EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  if (channels == 1) ebur128_set_channel(st, 0, EBUR128_CENTER);
  ebur128_add_frames_float(st, interleaved.data(), interleaved.size() / static_cast<size_t>(channels));
  Measured m;
  ebur128_loudness_global(st, &m.lufs);
  double peak = 0;
  for (int c = 0; c < channels; ++c) {
    double p = 0;
    ebur128_true_peak(st, static_cast<unsigned>(c), &p);
    peak = std::max(peak, p);
  }
  m.true_peak_db = 20 * std::log10(peak);
  m.channels = channels;
  ebur128_destroy(&st);
  return m;
}

Measured MeasureFile(const std::string& path) {
  int rate = 0, channels = 0;
  const std::vector<int16_t> s16 = tessivane::testing::DecodeAudioS16(path, &rate, &channels);
  std::vector<float> samples(s16.size());
  for (std::size_t i = 0; i < s16.size(); ++i) samples[i] = static_cast<float>(s16[i] / 32768.0);
  if (samples.empty() || channels <= 0) return {-HUGE_VAL, -HUGE_VAL, channels};
  return Measure(samples, rate, channels);
}

void WriteWav(const std::string& path, const std::vector<float>& interleaved, int channels = kChannels) {
  std::ofstream f(path, std::ios::binary);
  const auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  const uint32_t bytes = static_cast<uint32_t>(interleaved.size() * 2);
  f.write("RIFF", 4), u32(36 + bytes), f.write("WAVEfmt ", 8), u32(16), u16(1), u16(channels), u32(kRate);
  u32(kRate * channels * 2), u16(channels * 2), u16(16), f.write("data", 4), u32(bytes);
  for (float v : interleaved) {
    const long s = std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f);
    u16(static_cast<uint16_t>(static_cast<int16_t>(s)));
  }
}

// Scales the signal (of `channels`) so that it measures `lufs`.
void ScaleTo(std::vector<float>& samples, double lufs, int channels = kChannels) {
  const double gain = std::pow(10.0, (lufs - Measure(samples, kRate, channels).lufs) / 20.0);
  for (float& v : samples) v = static_cast<float>(v * gain);
}

// 4 s of a 1 kHz tone.
std::vector<float> Tone(double seconds = 4.0, int channels = kChannels, double amplitude = 1.0) {
  std::vector<float> s(static_cast<size_t>(seconds * kRate) * channels);
  for (std::size_t i = 0; i < s.size() / channels; ++i)
    for (int c = 0; c < channels; ++c)
      s[i * channels + c] = static_cast<float>(amplitude * std::sin(2 * M_PI * 1000.0 * i / kRate));
  return s;
}

// 4 s of noise shaped like speech: low-passed noise in syllables of about 200 ms, with pauses.
std::vector<float> SpeechLikeNoise(int channels = kChannels) {
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<float> s(static_cast<size_t>(4 * kRate) * channels);
  double low = 0;
  for (std::size_t i = 0; i < s.size() / channels; ++i) {
    const double t = static_cast<double>(i) / kRate;
    low += 0.15 * (noise(random) - low);
    const double syllable = std::pow(std::sin(M_PI * 2.5 * t), 2.0) * (std::fmod(t, 1.6) < 1.2 ? 1.0 : 0.05);
    for (int c = 0; c < channels; ++c) s[i * channels + c] = static_cast<float>(low * syllable);
  }
  return s;
}

// The "done" event of a --json run (null when there is none).
nlohmann::json DoneEvent(const std::string& out) {
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = std::min(out.find('\n', start), out.size());
    const nlohmann::json event = nlohmann::json::parse(out.substr(start, end - start), nullptr, false);
    if (event.is_object() && event.value("event", "") == "done") return event;
    start = end + 1;
  }
  return nullptr;
}

// Gives each test an emptied directory of its own for its sources, with an out folder for what the
// CLI writes.
class LoudnessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tessivane::testing::RequireLibraries(); }

  void SetUp() override {
    dir_ = tessivane::testing::TempPath(std::string("loudness-") +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ + "/out");
  }

  using Result = tessivane::testing::ConvertRun;
  Result Convert(const std::string& format, const std::string& source, std::vector<std::string> extra) {
    std::vector<std::string> args = {"-f", format, "-o", dir_ + "/out", "--overwrite"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(source);
    return tessivane::testing::RunConvert(args, dir_);
  }

  std::string dir_;
};

// Runs each of the four clips through each of the three targets, twelve conversions in all. The
// clips lie both below and above the targets, so the gain has to work in both directions, and
// every result is judged on the decoded file.
TEST_F(LoudnessTest, ClipsAtAnyLevelReachTheTargetUnderTheCeiling) {
  std::vector<float> quiet_tone = Tone();
  ScaleTo(quiet_tone, -30.0);
  std::vector<float> speech = SpeechLikeNoise();
  ScaleTo(speech, -20.0);
  // A loud master: dense speech-like noise pushed to -8 LUFS and softly saturated, peaks near 0 dBFS.
  std::vector<float> loud = SpeechLikeNoise();
  ScaleTo(loud, -5.0);
  // tanh keeps every sample within 0.99, so the clamp in WriteWav never touches this clip.
  for (float& v : loud) v = static_cast<float>(0.99 * std::tanh(v));
  // A quiet tone with clicks reaching 0 dBFS: the gain alone would push them far over the ceiling.
  std::vector<float> clicks = Tone();
  ScaleTo(clicks, -30.0);
  // Clicks are one frame long, start at frame 24000 and follow every 16000 frames. i / 16000 gives
  // 1, 2, 3 and so on, so their sign alternates. Raising the tone from -30 to -14 LUFS takes 16
  // dB, which would lift the clicks to about +16 dBFS.
  for (std::size_t i = kRate / 2; i < clicks.size() / kChannels; i += kRate / 3)
    for (int c = 0; c < kChannels; ++c) clicks[i * kChannels + c] = (i / (kRate / 3)) % 2 ? 0.99f : -0.99f;

  struct Clip {
    const char* name;
    const std::vector<float>* samples;
  };
  const Clip clips[] = {{"tone-30", &quiet_tone}, {"speech-20", &speech}, {"loud-8", &loud}, {"clicks", &clicks}};
  struct Target {
    const char* format;
    double lufs, ceiling;
  };
  const Target targets[] = {{"WAV - Waveform Audio (*.wav)", -23.0, -1.0},
                            {"M4A - Mpeg4 Audio File (*.m4a)", -16.0, -1.0},
                            {"MP3 - Mpeg Layer3 Audio (*.mp3)", -14.0, -2.0}};
  for (const Clip& clip : clips) {
    const std::string source = dir_ + "/" + clip.name + ".wav";
    WriteWav(source, *clip.samples);
    // Measured from the written file and not from the vector, so the reference includes the
    // rounding and clamping that the CLI's input has been through.
    const Measured before = MeasureFile(source);

    for (const Target& target : targets) {
      SCOPED_TRACE(std::string(clip.name) + " -> " + target.format);
      char lufs[16], ceiling[16];
      // %g drops trailing zeros, so -23.0 is passed as "-23".
      std::snprintf(lufs, sizeof lufs, "%g", target.lufs);
      std::snprintf(ceiling, sizeof ceiling, "%g", target.ceiling);
      const Result r = Convert(target.format, source, {"--loudness", lufs, "--true-peak", ceiling});
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const Measured after = MeasureFile(r.output);
      EXPECT_NEAR(after.lufs, target.lufs, 0.5) << "source " << before.lufs << " LUFS";
      EXPECT_LT(after.true_peak_db, target.ceiling) << "source peak " << before.true_peak_db << " dBTP";
      // The summary names what the measuring pass found in the source (heard at the output's
      // rate, which may differ a little).
      const auto at = r.out.find("(loudness ");
      // Must hold before the next line, which computes a position from it. 10 is the length of
      // "(loudness ", and stod stops at the first character after the number.
      ASSERT_NE(at, std::string::npos) << r.out;
      EXPECT_NEAR(std::stod(r.out.substr(at + 10)), before.lufs, 0.25) << r.out;
    }
  }
}

// A 5.1 programme is measured as the stereo output hears it (downmixed), and a job without
// audio has no measuring pass. The JSON events name the phases and carry the figures.
TEST_F(LoudnessTest, SurroundDownmixNoAudioAndJson) {
  const std::string surround = tessivane::testing::FixturePath("aac_51_48k.mp4");
  // No --true-peak is given, so the check against -1 further down tests the default ceiling, the
  // same value the JSON figures report at the end.
  const Result r = Convert("M4A - Mpeg4 Audio File (*.m4a)", surround, {"--loudness", "-23"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Measured after = MeasureFile(r.output);
  EXPECT_NEAR(after.lufs, -23.0, 0.5);
  EXPECT_LT(after.true_peak_db, -1.0);

  const std::string silent_video = tessivane::testing::FixturePath("mpeg4_video.avi");
  const Result video = Convert("iPhone (*.mp4)", silent_video, {"--loudness", "-23", "--json"});
  ASSERT_EQ(video.status, 0) << video.out << video.err;
  // The closing quote matters: it matches the phase name "measure" but not a key such as
  // "measured_lufs".
  EXPECT_EQ(video.out.find("\"measure\""), std::string::npos) << video.out;
  EXPECT_EQ(video.out.find("\"loudness\""), std::string::npos) << video.out;

  const std::string clip = tessivane::testing::FixturePath("h264_aac.mp4");
  const Result json = Convert("iPhone (*.mp4)", clip, {"--loudness", "-16", "--json"});
  ASSERT_EQ(json.status, 0) << json.out << json.err;
  const auto measure = json.out.find("\"phase\": \"measure\"");
  const auto convert = json.out.find("\"phase\": \"convert\"");
  ASSERT_NE(measure, std::string::npos) << json.out;
  ASSERT_NE(convert, std::string::npos) << json.out;
  // Both positions are first occurrences, so this compares where each phase is first mentioned in
  // the event stream.
  EXPECT_LT(measure, convert) << "the measuring pass comes first";
  const auto figures = json.out.find("\"loudness\": {\"measured_lufs\": ");
  ASSERT_NE(figures, std::string::npos) << json.out;
  // The search starts at the loudness object, so an earlier mention of the same key cannot satisfy
  // it.
  EXPECT_NE(json.out.find("\"target_lufs\": -16", figures), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"true_peak_ceiling_dbtp\": -1", figures), std::string::npos) << json.out;
  // If the run result carries no output path, the name is built from the source's stem and the
  // format's extension.
  EXPECT_NEAR(MeasureFile(json.output.empty() ? dir_ + "/out/h264_aac.mp4" : json.output).lufs, -16.0, 0.5);
}

// The test's own meter against levels known without it: a 1 kHz sine of peak A on one channel
// is 20 log10(A) - 3.01 LUFS (BS.1770's reference: a full-scale sine on one channel reads
// -3.01), on both channels of a stereo file 3.01 LU more.
TEST(LoudnessMeterOfTheTests, ReadsKnownLevels) {
  for (const double peak_db : {-3.01, -20.0}) {
    const double amplitude = std::pow(10.0, peak_db / 20.0);
    EXPECT_NEAR(Measure(Tone(4.0, 1, amplitude), kRate, 1).lufs, peak_db - 3.01, 0.05);
    EXPECT_NEAR(Measure(Tone(4.0, 2, amplitude), kRate, 2).lufs, peak_db, 0.05);
    EXPECT_NEAR(Measure(Tone(4.0, 2, amplitude), kRate, 2).true_peak_db, peak_db, 0.05);
  }
}

// A mono source is measured as it is written: into a stereo output it goes to both channels at
// its full level (3 LU louder than the source itself), into a mono output as it is. Either way
// the output lands on the target, and the report says it was reached with what was reached.
TEST_F(LoudnessTest, MonoSourceReachesTheTargetInStereoAndMonoOutputs) {
  std::vector<float> speech = SpeechLikeNoise(1);
  ScaleTo(speech, -27.0, 1);
  const std::string source = dir_ + "/mono-speech.wav";
  WriteWav(source, speech, 1);
  struct Case {
    const char* format;
    std::vector<std::string> sets;
    int channels;
    double lufs;
    const char* volume;  // --volume, or nullptr
    double volume_db;    // what it moves the result by
  };
  const Case cases[] = {
      {"M4A - Mpeg4 Audio File (*.m4a)", {}, 2, -16.0, nullptr, 0.0},
      {"MP3 - Mpeg Layer3 Audio (*.mp3)", {}, 2, -14.0, nullptr, 0.0},
      {"WAV - Waveform Audio (*.wav)", {"Audio Channels=Mono"}, 1, -16.0, nullptr, 0.0},
      {"M4A - Mpeg4 Audio File (*.m4a)", {"Audio Channels=Mono"}, 1, -20.0, nullptr, 0.0},
      // The volume changes the result on purpose: the target still counts as reached.
      {"WAV - Waveform Audio (*.wav)", {}, 2, -16.0, "80", 20 * std::log10(0.8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + (c.sets.empty() ? "" : " " + c.sets[0]) +
                 (c.volume ? std::string(" --volume ") + c.volume : ""));
    char lufs[16];
    std::snprintf(lufs, sizeof lufs, "%g", c.lufs);
    std::vector<std::string> extra = {"--loudness", lufs, "--json"};
    for (const std::string& set : c.sets) extra.insert(extra.end(), {"--set", set});
    if (c.volume) extra.insert(extra.end(), {"--volume", c.volume});
    const Result r = Convert(c.format, source, extra);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const nlohmann::json done = DoneEvent(r.out);
    ASSERT_TRUE(done.is_object()) << r.out;
    const Measured after = MeasureFile(done["output"].get<std::string>());
    ASSERT_EQ(after.channels, c.channels);
    EXPECT_NEAR(after.lufs, c.lufs + c.volume_db, 0.5);
    EXPECT_LT(after.true_peak_db, -1.0);
    const nlohmann::json& loudness = done["loudness"];
    EXPECT_EQ(loudness["reached"], true) << loudness.dump();
    ASSERT_TRUE(loudness["reached_lufs"].is_number()) << loudness.dump();
    // What the run gave the encoder; a lossy encoder moves it a little.
    EXPECT_NEAR(loudness["reached_lufs"].get<double>(), after.lufs, 0.5) << loudness.dump();
    EXPECT_FALSE(loudness.contains("reason")) << loudness.dump();
  }
}

// A target the ceiling does not let the sound reach, and a source too short to measure, are
// said in the summary and in the JSON event instead of passing as reached.
TEST_F(LoudnessTest, UnreachableTargetAndTooLittleSoundAreSaid) {
  // Clicks at 0 dBFS ten times a second and nothing between them: all the loudness is in peaks
  // the limiter must bring under the ceiling, whatever the gain.
  std::vector<float> clicks = Tone(4.0, kChannels, 0.0);
  for (std::size_t i = 0; i < clicks.size() / kChannels; i += kRate / 10)
    for (int c = 0; c < kChannels; ++c) clicks[i * kChannels + c] = 0.99f;
  const Measured spiky = Measure(clicks, kRate, kChannels);
  ASSERT_GT(spiky.true_peak_db - spiky.lufs, 25.0) << "not the peak-to-loudness ratio the case needs";
  const std::string spiky_source = dir_ + "/spiky.wav";
  WriteWav(spiky_source, clicks);

  const Result json = Convert("WAV - Waveform Audio (*.wav)", spiky_source, {"--loudness", "-16", "--json"});
  ASSERT_EQ(json.status, 0) << json.out << json.err;
  const nlohmann::json done = DoneEvent(json.out);
  ASSERT_TRUE(done.is_object()) << json.out;
  const Measured after = MeasureFile(done["output"].get<std::string>());
  EXPECT_LT(after.lufs, -16.5) << "the case is meant to be out of reach";
  EXPECT_LT(after.true_peak_db, -1.0);
  const nlohmann::json& loudness = done["loudness"];
  EXPECT_EQ(loudness["reached"], false) << loudness.dump();
  EXPECT_EQ(loudness["reason"], "ceiling") << loudness.dump();
  ASSERT_TRUE(loudness["reached_lufs"].is_number()) << loudness.dump();
  EXPECT_NEAR(loudness["reached_lufs"].get<double>(), after.lufs, 0.1) << loudness.dump();

  const Result text = Convert("WAV - Waveform Audio (*.wav)", spiky_source, {"--loudness", "-16"});
  ASSERT_EQ(text.status, 0) << text.out << text.err;
  char reached[512];
  std::snprintf(reached, sizeof reached, "target -16.0 LUFS not reached: %.1f LUFS under the ceiling -1.0 dBTP)",
                loudness["reached_lufs"].get<double>());
  EXPECT_NE(text.out.find(reached), std::string::npos) << text.out;

  // 0.14 s: less than the meter's one 400 ms block.
  const std::string short_source = dir_ + "/short.wav";
  WriteWav(short_source, Tone(0.14, kChannels, 0.3));
  const Result short_json = Convert("WAV - Waveform Audio (*.wav)", short_source, {"--loudness", "-16", "--json"});
  ASSERT_EQ(short_json.status, 0) << short_json.out << short_json.err;
  const nlohmann::json short_done = DoneEvent(short_json.out);
  ASSERT_TRUE(short_done.is_object()) << short_json.out;
  const nlohmann::json& unmeasured = short_done["loudness"];
  EXPECT_EQ(unmeasured["reached"], false) << unmeasured.dump();
  EXPECT_EQ(unmeasured["reason"], "too little sound") << unmeasured.dump();
  EXPECT_TRUE(unmeasured["measured_lufs"].is_null()) << unmeasured.dump();
  EXPECT_NEAR(unmeasured["measured_s"].get<double>(), 0.14, 0.01) << unmeasured.dump();
  // Nothing measured, nothing changed: the samples are written at their own level.
  int rate = 0, channels = 0;
  const std::vector<int16_t> written = tessivane::testing::DecodeAudioS16(short_done["output"].get<std::string>(), &rate, &channels);
  ASSERT_EQ(channels, kChannels);
  EXPECT_NEAR(tessivane::testing::Rms(written), 0.3 / std::sqrt(2.0) * 32768, 200);
  const Result short_text = Convert("WAV - Waveform Audio (*.wav)", short_source, {"--loudness", "-16"});
  ASSERT_EQ(short_text.status, 0) << short_text.out << short_text.err;
  EXPECT_NE(short_text.out.find("(loudness: too little sound to measure (0.14 s of audio)"), std::string::npos)
      << short_text.out;
  EXPECT_NE(short_text.out.find("target -16.0 LUFS not reached"), std::string::npos) << short_text.out;

  // Long enough, but silent.
  const std::string silent_source = dir_ + "/silent.wav";
  WriteWav(silent_source, Tone(1.0, kChannels, 0.0));
  const Result silent = Convert("WAV - Waveform Audio (*.wav)", silent_source, {"--loudness", "-16"});
  ASSERT_EQ(silent.status, 0) << silent.out << silent.err;
  EXPECT_NE(silent.out.find("(loudness: too little sound to measure (no sound above -70 LUFS)"), std::string::npos)
      << silent.out;
}

}  // namespace
