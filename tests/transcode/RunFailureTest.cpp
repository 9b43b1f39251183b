// Runs that go wrong: refusals of the setup, damaged and truncated input, a full disk, a stop
// request in the middle. Each must end with its message (or normally) and leave nothing open.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/Fixtures.h"
#include "transcode/TranscodeTestSupport.h"

namespace tessivane::transcodetest {
namespace {

using testing::FixturePath;
using testing::MediaFacts;
using testing::ReadBack;
using testing::TempPath;

// Each test builds its own Task, hands it to RunTask and judges the Outcome, often reading the
// output file back as well. The tests share only the suite setup and the fixture files, which is
// why damage is done to copies made by DamagePacket and never to a fixture itself.
class RunFailure : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::RequireLibraries();
    // The level is global to the library and not tied to a context, so one call covers the
    // contexts opened later by the tests.
    ff::av_log_set_level(AV_LOG_QUIET);
  }
};

struct RefusalCase {
  const char* name;
  // The test appends a vcodec entry after these, so a row holds only what provokes the refusal.
  Options options;
  // Compared as a whole string, so the stream numbers in it count too.
  const char* message;
};

TEST_F(RunFailure, SetupRefusalsCarryTheirMessageAndRemoveTheEmptyOutput) {
  // The output gets a video and an audio stream, so the first row fails on the number of maps. The
  // other map rows give two maps to pass that check and reach a later one: 0:5 names no input
  // stream, the last pair of 0:0:0:7 names no sync stream, and the swapped maps send audio stream
  // 0.1 to video output 0.0.
  const RefusalCase cases[] = {
      {"one map for two streams", {{"map", "0:0"}}, "Number of stream maps must match number of output streams"},
      {"missing input stream", {{"map", "0:5"}, {"map", "0:1"}}, "Could not find input stream #0.5"},
      {"missing sync stream", {{"map", "0:0:0:7"}, {"map", "0:1"}}, "Could not find sync stream #0.7"},
      {"type mismatch", {{"map", "0:1"}, {"map", "0:0"}}, "Codec type mismatch for mapping #0.1 -> #0.0"},
      {"copy with volume",
       {{"acodec", "copy"}, {"vol", "512"}},
       "-acodec copy and -vol are incompatible (frames are not decoded)"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    Task task;
    task.input = FixturePath("h264_aac.mp4");
    task.output = TempPath("refused.mp4");
    task.outputOptions = c.options;
    task.outputOptions.push_back({"vcodec", "mpeg4"});
    const Outcome outcome = RunTask(task);
    // The input and output must open: the refusal under test belongs to the run that follows, not
    // to the opening.
    ASSERT_TRUE(outcome.opened) << outcome.error;
    EXPECT_FALSE(outcome.ran);
    EXPECT_EQ(outcome.error, c.message);
    // These refusals come before the first encoder is opened, unlike the decoder refusal in the
    // next test.
    EXPECT_EQ(outcome.encodersLeftOpen, 0);
    EXPECT_FALSE(std::filesystem::exists(task.output));  // no bytes were written: FreeResources removed it
  }
}

TEST_F(RunFailure, DecoderRefusedAfterEncodersOpenedLeavesThemToCloseOpenCodecs) {
  Task task;
  task.input = FixturePath("h264_aac.mp4");
  task.output = TempPath("no_decoder.mp4");
  task.outputOptions = {{"vcodec", "mpeg4"}, {"acodec", "libfaac"}};
  // The id is changed through the engine once the input is open, so the file itself is opened with
  // its real audio codec. AV_CODEC_ID_NONE is 0, which is the id=0 in the expected message.
  task.beforeRun = [](TCustomFFmpeg& engine) { engine.InputCodec(0, 1)->codec_id = AV_CODEC_ID_NONE; };
  const Outcome outcome = RunTask(task);
  EXPECT_FALSE(outcome.ran);
  EXPECT_EQ(outcome.error, "Unsupported codec (id=0) for input stream #0.1");
  // Both encoders and the video decoder opened before the refusal; RunTask then checks that
  // CloseOpenCodecs emptied the lists.
  EXPECT_EQ(outcome.encodersLeftOpen, 2);
  EXPECT_EQ(outcome.decodersLeftOpen, 1);
}

TEST_F(RunFailure, TruncatedInputConvertsWhatItHolds) {
  const MediaFacts whole = ReadBack(FixturePath("mpeg4_mp3.avi"));
  Task task;
  task.input = FixturePath("truncated.avi");
  task.output = TempPath("from_truncated.mp4");
  task.outputOptions = {{"vcodec", "mpeg4"}, {"acodec", "libfaac"}};
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  // Running out of data counts as a regular end of input, so finished is true here, while the stop
  // requests below leave it false.
  EXPECT_TRUE(outcome.finished);
  const MediaFacts out = ReadBack(task.output);
  ASSERT_TRUE(out.ok) << out.error;
  ASSERT_NE(out.Video(), nullptr);
  EXPECT_GT(out.Video()->frames_or_samples, 5);
  // The count is bounded on both sides: more than 5 frames shows that the part present was
  // converted, fewer than the whole file shows that the input really was cut.
  EXPECT_LT(out.Video()->frames_or_samples, whole.Video()->frames_or_samples);
  EXPECT_EQ(out.Video()->decode_errors, 0);
  EXPECT_EQ(out.Audio()->decode_errors, 0);
}

// A copy of `source` with the payload of its `nth` packet of stream `stream` overwritten.
std::string DamagePacket(const std::string& source, const std::string& name, int stream, int nth) {
  const std::string path = TempPath(name);
  // Overwriting lets a copy left by an earlier run be replaced instead of making copy_file fail.
  std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
  AVFormatContext* ic = nullptr;
  // On failure avformat_open_input frees the context itself, so ownership passes to the smart
  // pointer only after success. The empty string tells the caller that no damaged file was made.
  if (ff::avformat_open_input(&ic, source.c_str(), nullptr, nullptr) < 0) return "";
  InputFormatContextPtr input(ic);
  PacketPtr packet = PacketPtr::Alloc();
  int64_t position = -1;
  int size = 0;
  int seen = 0;
  while (ff::av_read_frame(ic, packet.get()) >= 0) {
    // The && keeps seen from advancing on packets of other streams. Counting starts at 0, so nth =
    // 20 picks the 21st packet of the stream.
    if (packet->stream_index == stream && seen++ == nth) {
      position = packet->pos;
      size = packet->size;
    }
    // Unreferencing resets the packet's fields, so position and size have to be copied out before
    // this.
    ff::av_packet_unref(packet.get());
    if (position >= 0) break;
  }
  input.reset();
  // Still -1 when the stream has too few packets, or when the demuxer gave no file position for
  // the chosen one.
  if (position < 0) return "";
  // Opening with in and out together keeps the existing contents; out alone would truncate the
  // copy to nothing.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(position);
  const std::string zeros(static_cast<size_t>(size), '\0');
  file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  return path;
}

TEST_F(RunFailure, DamagedPacketIsLoggedAndSkipped) {
  // Stream 1 is the audio, so the video packets stay intact and the video count below can be
  // compared exactly.
  const std::string damaged = DamagePacket(FixturePath("mpeg4_aac.mov"), "damaged.mov", 1, 20);
  ASSERT_FALSE(damaged.empty());
  const MediaFacts in = ReadBack(FixturePath("mpeg4_aac.mov"));
  Task task;
  task.input = damaged;
  task.output = TempPath("from_damaged.avi");
  task.outputOptions = {{"vcodec", "mpeg4"}, {"acodec", "pcm_s16le"}};
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  EXPECT_TRUE(outcome.finished);
  EXPECT_TRUE(outcome.Logged("Error while decoding stream #0.1"));
  const MediaFacts out = ReadBack(task.output);
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.Video()->frames_or_samples, in.Video()->frames_or_samples);
  EXPECT_EQ(out.Audio()->decode_errors, 0);
  // Multiplying before dividing keeps the integer bound accurate: 88200 samples would give 79380.
  // An AAC packet usually holds 1024 samples, so losing one stays well inside the tenth allowed.
  EXPECT_GT(out.Audio()->frames_or_samples, in.Audio()->frames_or_samples * 9 / 10);
}

// Packets of stream `stream` in a file, as the demuxer gives them.
int CountPackets(const std::string& path, int stream) {
  AVFormatContext* ic = nullptr;
  // A file that cannot be opened gives -1, which keeps it apart from a stream with no packets.
  // Nothing is decoded here, so damaged packets are counted like others.
  if (ff::avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return -1;
  InputFormatContextPtr input(ic);
  PacketPtr packet = PacketPtr::Alloc();
  int count = 0;
  while (ff::av_read_frame(ic, packet.get()) >= 0) {
    if (packet->stream_index == stream) ++count;
    ff::av_packet_unref(packet.get());
  }
  return count;
}

// A filter that takes a packet and then cannot parse it: the failure is logged and the packet is
// still written as it came (into NUT, whose muxer and demuxer keep packets as they are).
TEST_F(RunFailure, PacketRefusedByABitstreamFilterIsWrittenUnchanged) {
  const std::string damaged = DamagePacket(FixturePath("h264_aac.mp4"), "damaged_h264.mp4", 0, 5);
  ASSERT_FALSE(damaged.empty());
  Task task;
  task.input = damaged;
  task.output = TempPath("bsf_refused.nut");
  // Copying passes packets on without decoding them, and leaving the audio out makes the video the
  // only output stream.
  task.outputOptions = {{"vcodec", "copy"}, {"an", "1"}};
  task.beforeRun = [](TCustomFFmpeg& engine) { engine.OutputStreamSetup(0, 0)->BitstreamFilters = "h264_metadata"; };
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  EXPECT_TRUE(outcome.Logged("h264_metadata failed for stream 0, codec copy"));
  // Equal counts show that the refused packet was not dropped.
  EXPECT_EQ(CountPackets(task.output, 0), CountPackets(damaged, 0));
}

TEST_F(RunFailure, DamagedFilesNeverCrashOrHang) {
  // Whatever each of these holds, the run ends (normally or with a message) and frees everything.
  for (const char* name : {"truncated.avi", "raw.h264", "interlaced.mkv", "h264_ac3.mkv"}) {
    SCOPED_TRACE(name);
    const std::string damaged = DamagePacket(FixturePath(name), std::string("noise_") + name, 0, 3);
    ASSERT_FALSE(damaged.empty());
    Task task;
    task.input = damaged;
    // The suffix is added to the full name, as in noise_out_raw.h264.avi, so each output is an AVI
    // whatever its input was.
    task.output = TempPath(std::string("noise_out_") + name + ".avi");
    task.outputOptions = {{"vcodec", "mpeg4"}};
    const Outcome outcome = RunTask(task);
    // Damage may make the input impossible to open, and that is accepted. Once it opens, the run
    // must succeed and its output must be readable.
    if (outcome.opened) {
      EXPECT_TRUE(outcome.ran) << outcome.error;
      const MediaFacts out = ReadBack(task.output);
      EXPECT_TRUE(out.ok) << out.error;
    }
  }
}

TEST_F(RunFailure, FullDiskEndsTheRunWithTheWritersMessage) {
  const std::string source = FixturePath("h264_aac.mp4");
  // A limit of 0 fails on the first byte, while 60000 lets the file start and fails partway.
  for (const rlim_t limit : {rlim_t{0}, rlim_t{60000}}) {
    SCOPED_TRACE(limit);
    Task task;
    task.input = source;
    task.output = TempPath("full_disk_" + std::to_string(limit) + ".avi");
    // At a nominal 2000000 bits, or 250000 bytes, per second, the video alone would pass 60000
    // bytes in about a quarter of a second; uncompressed audio adds to that.
    task.outputOptions = {{"vcodec", "mpeg4"}, {"b", "2000000"}, {"acodec", "pcm_s16le"}};
    Outcome outcome;
    {
      // The block confines the limit to the run; outcome is declared outside it so that the checks
      // can follow.
      FileSizeLimit full(limit);
      outcome = RunTask(task);
    }
    ASSERT_TRUE(outcome.opened) << outcome.error;
    EXPECT_FALSE(outcome.ran);
    // rfind with position 0 tests for a prefix, leaving the error text after it free to vary.
    EXPECT_EQ(outcome.error.rfind("av_interleaved_write_frame(): ", 0), 0u) << outcome.error;
    if (limit == 0) {
      EXPECT_FALSE(std::filesystem::exists(task.output));  // received no bytes: removed
    } else {
      ASSERT_TRUE(std::filesystem::exists(task.output));
      EXPECT_GT(std::filesystem::file_size(task.output), 0u);
      EXPECT_LE(std::filesystem::file_size(task.output), limit);
    }
  }
}

TEST_F(RunFailure, StopRequestStillDrainsAndLeavesAPlayableFile) {
  Task task;
  task.input = FixturePath("h264_aac.mp4");
  task.output = TempPath("stopped.mp4");
  task.outputOptions = {{"vcodec", "mpeg4"}, {"acodec", "libfaac"}};
  task.beforeRun = [](TCustomFFmpeg& engine) {
    // static_cast checks nothing at run time, so this relies on RunTask passing a CountingEngine.
    static_cast<CountingEngine&>(engine).onPass = [](CountingEngine& e) {
      if (e.passes == 40) e.stop.Stop = true;
    };
  };
  const Outcome outcome = RunTask(task);
  ASSERT_TRUE(outcome.ran) << outcome.error;
  EXPECT_FALSE(outcome.finished);
  const MediaFacts out = ReadBack(task.output);
  ASSERT_TRUE(out.ok) << out.error;  // the trailer was written
  ASSERT_NE(out.Video(), nullptr);
  EXPECT_GT(out.Video()->frames_or_samples, 5);
  EXPECT_LT(out.Video()->frames_or_samples, 50);
  EXPECT_EQ(out.Video()->decode_errors, 0);
  EXPECT_EQ(out.Audio()->decode_errors, 0);
  // Both streams must end at nearly the same time, so neither may run far ahead of the other when
  // the stop comes.
  EXPECT_NEAR(out.Audio()->duration_s, out.Video()->duration_s, 0.2);
}

TEST_F(RunFailure, StopBeforeTheFirstFrameGivesNoReport) {
  Task task;
  task.input = FixturePath("h264_aac.mp4");
  task.output = TempPath("stopped_at_once.mp4");
  task.outputOptions = {{"vcodec", "mpeg4"}, {"acodec", "libfaac"}};
  task.beforeRun = [](TCustomFFmpeg& engine) {
    // There is no pass count in the condition here, so the stop is already set on the first pass.
    static_cast<CountingEngine&>(engine).onPass = [](CountingEngine& e) { e.stop.Stop = true; };
  };
  const Outcome outcome = RunTask(task, true);
  // A stop is a normal end, not an error: ran is true and only finished is false.
  ASSERT_TRUE(outcome.ran) << outcome.error;
  EXPECT_FALSE(outcome.finished);
  EXPECT_EQ(outcome.progressCalls, 0);
  EXPECT_FALSE(outcome.Logged("video:"));
}

}  // namespace
}  // namespace tessivane::transcodetest
