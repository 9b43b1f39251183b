// A batch of good and hostile files through `tessivane-cli convert`: every job ends "Done" with a
// bounded output or "Fail" with its reason, the good files still convert, and the process ends
// with a true summary and exit status instead of a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliProcess.h"
#include "FormatQueries.h"
#include "medialib/MediaLib.h"
#include "medialib/Owners.h"
#include "support/Fixtures.h"
#include "support/HostileFixtures.h"

namespace {

namespace fs = std::filesystem;
using tessivane::testing::FixturePath;
using tessivane::testing::HostileFixturePath;
using tessivane::testing::OtherPlayerRefusal;
using tessivane::testing::ReadBack;

TEST(HostileBatch, BadFilesFailOrStayBoundedAndTheGoodOnesStillConvert) {
  tessivane::testing::RequireLibraries();
  const std::string dir = tessivane::testing::TempPath("hostile-batch");
  fs::create_directories(dir + "/out");
  // Each file under its own name, good files first and last.
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"good-first.mp4", FixturePath("h264_aac.mp4")},
      {"no_pixel_format.ts", HostileFixturePath("no_pixel_format.ts")},
      {"tiny_rate.avi", HostileFixturePath("tiny_rate.avi")},
      {"timestamp_jump.ts", HostileFixturePath("timestamp_jump.ts")},
      {"audio_as_video.avi", HostileFixturePath("audio_as_video.avi")},
      {"huge_picture.avi", HostileFixturePath("huge_picture.avi")},
      {"good-last.avi", FixturePath("mpeg4_mp3.avi")},
  };
  std::string command = tessivane::testing::ShellQuote(TESSIVANE_CLI_PATH) +
                        " convert -f 'AVI - XviD Video (*.avi)' -o " + tessivane::testing::ShellQuote(dir + "/out");
  for (const auto& [name, source] : inputs) {
    fs::copy_file(source, dir + "/" + name, fs::copy_options::overwrite_existing);
    command += " " + tessivane::testing::ShellQuote(dir + "/" + name);
  }
  const auto run = tessivane::testing::RunShell(command + " 2>/dev/null");
  EXPECT_EQ(run.status, 1) << run.out;  // one job failed; no signal ended the process

  std::map<std::string, std::string> lines;  // source name -> its result line
  std::istringstream text(run.out);
  for (std::string line; std::getline(text, line);)
    for (const auto& [name, source] : inputs)
      if (line.find(dir + "/" + name) != std::string::npos) lines[name] = line;
  ASSERT_EQ(lines.size(), inputs.size()) << run.out;
  const std::map<std::string, std::string> failures = {
      {"no_pixel_format.ts", "Input stream #0.0 has no usable picture: unknown pixel format"},
      {"huge_picture.avi",
       "Input stream #0.0 has no usable picture: picture size 11024x11024 is above the limit of 8192x8192"},
  };
  for (const auto& [name, source] : inputs) {
    SCOPED_TRACE(name);
    const std::string& line = lines[name];
    if (const auto it = failures.find(name); it != failures.end()) {
      EXPECT_EQ(line.rfind("Fail ", 0), 0u) << line;
      EXPECT_NE(line.find(it->second), std::string::npos) << line;
      continue;
    }
    // The rate pair also makes the declared duration 473 hours: the read-back check keeps the
    // readable part as an incomplete output and says so.
    std::string output;
    if (name == "tiny_rate.avi" && line.rfind("Fail ", 0) == 0) {
      EXPECT_NE(line.find("damaged or incomplete file"), std::string::npos) << line;
      const size_t kept = line.find("is kept as '");
      ASSERT_NE(kept, std::string::npos) << line;
      output = line.substr(kept + 12, line.rfind('\'') - kept - 12);
    } else {
      ASSERT_EQ(line.rfind("Done ", 0), 0u) << line;
      output = line.substr(line.find(" -> ") + 4);
    }
    const auto facts = ReadBack(output);
    ASSERT_TRUE(facts.ok) << facts.error;
    ASSERT_NE(facts.Video(), nullptr);
    EXPECT_EQ(facts.Video()->width, 320);
    EXPECT_EQ(facts.Video()->height, 240);
    EXPECT_LT(facts.Video()->duration_s, 2.5);  // no source here is longer than 2 s
    EXPECT_EQ(OtherPlayerRefusal(output), "") << output;
  }
}

// Sources cut short, a sound that starts long after the picture and a header declaring years, in
// the four sound formats and a phone format: a cut source fails with where it ended and keeps its
// readable part, whatever the output holds; a file no player would play is no Done job (a
// sound-only output starts at the first sound instead); a length no stream supports is not quoted. Every output left
// under a final or kept name plays in a player of another stack.
TEST(HostileBatch, CutAndMisplacedSourcesFailWithTheirReasonInTheSoundFormatsToo) {
  tessivane::testing::RequireLibraries();
  const std::string dir = tessivane::testing::TempPath("hostile-sound-batch");
  std::vector<std::pair<std::string, std::string>> inputs = {
      {"cut_third.avi", HostileFixturePath("cut_third.avi")},
      {"cut_sixth.mp4", HostileFixturePath("cut_sixth.mp4")},
      {"late_audio.mpg", HostileFixturePath("late_audio.mpg")},
      {"endless_length.avi", HostileFixturePath("endless_length.avi")},
      {"short_audio.mpg", HostileFixturePath("short_audio.mpg")},
      {"whole.mp4", FixturePath("h264_aac.mp4")},
      {"vbr_no_header.mp3", HostileFixturePath("vbr_no_header.mp3")},
  };
  // The other hostile files: each ends Done with an output that plays, or Fail with its reason.
  for (const char* name : {"tiny_rate.avi", "timestamp_jump.ts", "first_timestamp_jump.ts", "audio_as_video.avi",
                           "two_videos.mkv", "video_gap.ts", "no_pixel_format.ts", "huge_picture.avi"})
    inputs.emplace_back(name, HostileFixturePath(name));
  fs::create_directories(dir);
  std::string sources;
  for (const auto& [name, source] : inputs) {
    fs::copy_file(source, dir + "/" + name, fs::copy_options::overwrite_existing);
    sources += " " + tessivane::testing::ShellQuote(dir + "/" + name);
  }
  const std::vector<std::string> formats = {"AAC - Advance Audio Coding (*.aac)", "M4A - Mpeg4 Audio File (*.m4a)",
                                            "MP3 - Mpeg Layer3 Audio (*.mp3)", "WAV - Waveform Audio (*.wav)",
                                            "iPhone (*.mp4)"};
  for (size_t f = 0; f < formats.size(); ++f) {
    const std::string& format = formats[f];
    const bool sound_only = format != "iPhone (*.mp4)";
    const std::string out = dir + "/out" + std::to_string(f);
    fs::create_directories(out);
    const auto run =
        tessivane::testing::RunShell(tessivane::testing::ShellQuote(TESSIVANE_CLI_PATH) + " convert -j 2 -f " +
                                     tessivane::testing::ShellQuote(format) + " -o " +
                                     tessivane::testing::ShellQuote(out) + sources + " 2>/dev/null");
    EXPECT_EQ(run.status, 1) << format << "\n" << run.out;
    std::map<std::string, std::string> lines;
    std::istringstream text(run.out);
    for (std::string line; std::getline(text, line);)
      for (const auto& [name, source] : inputs)
        if (line.find(dir + "/" + name) != std::string::npos) lines[name] = line;
    ASSERT_EQ(lines.size(), inputs.size()) << format << "\n" << run.out;

    for (const auto& [name, source] : inputs) {
      SCOPED_TRACE(format + ": " + name);
      const std::string& line = lines[name];
      const bool done = line.rfind("Done  ", 0) == 0;
      if (!done) {
        ASSERT_EQ(line.rfind("Fail  " + dir + "/" + name + ": ", 0), 0u) << line;
        EXPECT_GT(line.size(), line.find(": ") + 12) << "no reason: " << line;
      }
      // The output under its final name, or the part kept under a name that says so.
      std::string output;
      if (done) {
        output = line.substr(line.find(" -> ") + 4);
      } else if (const size_t kept = line.find("is kept as '"); kept != std::string::npos) {
        output = line.substr(kept + 12, line.rfind('\'') - kept - 12);
        EXPECT_NE(output.find(".incomplete."), std::string::npos) << line;
      }
      if (name == "cut_third.avi" || name == "cut_sixth.mp4") {
        EXPECT_FALSE(done) << line;
        EXPECT_NE(line.find("the source ended at "), std::string::npos) << line;
        EXPECT_NE(line.find(" of 12.0 s (damaged or incomplete file)"), std::string::npos) << line;
        ASSERT_FALSE(output.empty()) << "no readable part kept: " << line;
      } else if (name == "late_audio.mpg" && !sound_only) {
        EXPECT_FALSE(done) << line;
        EXPECT_NE(line.find("the output's audio starts at 93.0 s, after its video ends (1.0 s)"), std::string::npos)
            << line;
      } else if (name == "late_audio.mpg") {
        EXPECT_TRUE(done) << "a sound-only output starts at the first sound: " << line;
      } else if (name == "endless_length.avi") {
        EXPECT_EQ(line.find("85899345"), std::string::npos) << line;
        if (!sound_only) {
          EXPECT_NE(line.find("of an implausible declared length"), std::string::npos) << line;
        }
      } else if (name == "short_audio.mpg" || name == "whole.mp4" || (name == "vbr_no_header.mp3" && sound_only)) {
        EXPECT_TRUE(done) << line;
      }
      if (!done) {
        // Nothing under the final name.
        for (const auto& entry : fs::directory_iterator(out))
          EXPECT_NE(entry.path().stem().string(), fs::path(name).stem().string()) << entry.path();
      }
      if (output.empty()) continue;
      const auto facts = ReadBack(output);
      ASSERT_TRUE(facts.ok) << facts.error;
      if (sound_only) {
        ASSERT_NE(facts.Audio(), nullptr);
      }
      if (sound_only) {
        EXPECT_EQ(facts.Video(), nullptr);
      }
      // What each source really holds of sound.
      const std::map<std::string, double> held = {{"short_audio.mpg", 0.14},
                                                  {"cut_third.avi", 4.0},
                                                  {"cut_sixth.mp4", 1.8},
                                                  {"vbr_no_header.mp3", 4.0},
                                                  {"late_audio.mpg", 1.0}};
      if (const auto it = held.find(name); it != held.end()) {
        EXPECT_NEAR(facts.Audio()->duration_s, it->second, it->second < 1 ? 0.06 : 0.5);
      }
      EXPECT_EQ(OtherPlayerRefusal(output), "") << output;
    }
  }
}

// The result lines of a `convert` run by source path: the whole line.
std::map<std::string, std::string> ResultLines(const std::string& out, const std::vector<std::string>& sources) {
  std::map<std::string, std::string> lines;
  std::istringstream text(out);
  for (std::string line; std::getline(text, line);)
    for (const auto& source : sources)
      if (line.find(" " + source) != std::string::npos &&
          (line.rfind("Done ", 0) == 0 || line.rfind("Fail ", 0) == 0 || line.rfind("Abort ", 0) == 0))
        lines[source] = line;
  return lines;
}

std::string DoneOutput(const std::string& line) {
  if (line.rfind("Done ", 0) != 0) return {};
  return line.substr(line.find(" -> ") + 4);
}

// The shape of the first video stream as shown (width x sample aspect / height); 0 when unknown.
double DisplayAspectOf(const std::string& path) {
  AVFormatContext* ic = nullptr;
  if (ff::avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return 0;
  tessivane::InputFormatContextPtr input(ic);
  ff::avformat_find_stream_info(ic, nullptr);
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream* st = ic->streams[i];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || st->codecpar->height <= 0) continue;
    AVRational sar = st->sample_aspect_ratio.num > 0 ? st->sample_aspect_ratio : st->codecpar->sample_aspect_ratio;
    if (sar.num <= 0) sar = AVRational{1, 1};
    return av_q2d(sar) * st->codecpar->width / st->codecpar->height;
  }
  return 0;
}

// A slide show of 10 pictures, one every 20 s (0.05 fps) or every 100 s (0.01 fps), through each
// kind of video the offered formats write (every pair of video encoder and container): each
// output plays its whole length without a decoding error, at a rate players take, and shows
// each picture from its own time until the next one's.
TEST(HostileBatch, SlideShowsPlayInEveryVideoFormat) {
  tessivane::testing::RequireLibraries();
  const std::string dir = tessivane::testing::TempPath("slide-shows");
  fs::create_directories(dir);
  const std::vector<std::pair<std::string, double>> shows = {{"rate_0.05.avi", 200.0}, {"rate_0.01.avi", 1000.0}};
  std::vector<std::string> sources;
  for (const auto& [name, length] : shows) {
    sources.push_back(dir + "/" + name);
    fs::copy_file(HostileFixturePath(name), sources.back(), fs::copy_options::overwrite_existing);
  }
  std::set<std::string> kinds;  // encoder and extension
  int runs = 0;
  for (const std::string& format : tessivane::testing::OfferedFormats()) {
    auto opt = tessivane::testing::JobOptions(format);
    if (opt["DisableVideo"] == "true") continue;
    const std::string extension = format.substr(format.rfind("(*.") + 3, format.rfind(')') - format.rfind("(*.") - 3);
    if (!kinds.insert(opt["VideoCodec"] + " " + extension).second) continue;
    SCOPED_TRACE(format);
    const std::string out = dir + "/out" + std::to_string(runs++);
    fs::create_directories(out);
    // Two codec threads: a frame-threaded decoder must not move the pictures' times.
    std::string command = tessivane::testing::ShellQuote(TESSIVANE_CLI_PATH) + " convert --threads 2 -f " +
                          tessivane::testing::ShellQuote(format) + " -o " + tessivane::testing::ShellQuote(out);
    for (const auto& source : sources) command += " " + tessivane::testing::ShellQuote(source);
    const auto run = tessivane::testing::RunShell(command + " 2>/dev/null");
    EXPECT_EQ(run.status, 0) << run.out;
    const auto lines = ResultLines(run.out, sources);
    for (size_t k = 0; k < shows.size(); ++k) {
      SCOPED_TRACE(shows[k].first);
      const std::string output = DoneOutput(lines.count(sources[k]) ? lines.at(sources[k]) : "");
      ASSERT_FALSE(output.empty()) << run.out;
      const auto facts = ReadBack(output);
      ASSERT_TRUE(facts.ok) << facts.error;
      const auto* video = facts.Video();
      ASSERT_NE(video, nullptr);
      EXPECT_EQ(video->decode_errors, 0);
      EXPECT_GE(video->fps, 1.0);
      EXPECT_LE(video->fps, 60.0);
      EXPECT_NEAR(video->duration_s, shows[k].second, 0.01 * shows[k].second);
      // Every frame of the whole length decodes: the pictures are held, not stretched.
      EXPECT_NEAR(double(video->frames_or_samples), video->fps * shows[k].second, 0.02 * video->fps * shows[k].second);
    }
  }
  EXPECT_GE(runs, 8);  // mpeg4 in mp4, 3gp, 3g2, avi and mov, H.264 in mp4, Xvid in avi, WMV
}

// The slide show at 0.05 fps into Xvid (the source's own size): output frame t (1 fps) shows the
// picture of the source that is on at t s, never the next one early.
TEST(HostileBatch, ASlideShowHoldsEachPictureUntilTheNextOne) {
  tessivane::testing::RequireLibraries();
  const std::string dir = tessivane::testing::TempPath("slide-hold");
  fs::create_directories(dir + "/out");
  const std::string source = dir + "/show.avi";
  fs::copy_file(HostileFixturePath("rate_0.05.avi"), source, fs::copy_options::overwrite_existing);
  const auto run = tessivane::testing::RunShell(tessivane::testing::ShellQuote(TESSIVANE_CLI_PATH) +
                                                " convert -f 'AVI - XviD Video (*.avi)' -o " +
                                                tessivane::testing::ShellQuote(dir + "/out") + " " +
                                                tessivane::testing::ShellQuote(source) + " 2>/dev/null");
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string output = DoneOutput(ResultLines(run.out, {source})[source]);
  ASSERT_FALSE(output.empty()) << run.out;
  using tessivane::testing::DecodeFrameGray;
  using tessivane::testing::MeanAbsDiff;
  std::vector<std::vector<uint8_t>> pictures;
  for (int k = 0; k < 10; ++k) {
    int w = 0, h = 0;
    pictures.push_back(DecodeFrameGray(source, k, &w, &h));
    ASSERT_FALSE(pictures.back().empty()) << "source picture " << k;
  }
  // The last frame a picture is on, the first of the next, and the end of the last one.
  for (const auto& [frame, picture] : std::vector<std::pair<int, int>>{{19, 0}, {20, 1}, {99, 4}, {100, 5}, {199, 9}}) {
    SCOPED_TRACE("output frame " + std::to_string(frame));
    int w = 0, h = 0;
    const auto shown = DecodeFrameGray(output, frame, &w, &h);
    ASSERT_FALSE(shown.empty());
    const double own = MeanAbsDiff(shown, pictures[picture]);
    for (int other : {picture - 1, picture + 1}) {
      if (other >= 0 && other < 10) {
        EXPECT_LT(own, MeanAbsDiff(shown, pictures[other])) << "closer to " << other;
      }
    }
  }
}

// A damaged MPEG-2 header claims 4095x3904: the formats that keep the source's size write what
// their codec's players take, scaled down with the shape kept.
TEST(HostileBatch, AClaimedHugeSizeIsScaledToWhatPlayersTake) {
  tessivane::testing::RequireLibraries();
  const std::string dir = tessivane::testing::TempPath("damaged-size");
  fs::create_directories(dir);
  const std::string source = dir + "/svcd.mpg";
  fs::copy_file(HostileFixturePath("damaged_size.mpg"), source, fs::copy_options::overwrite_existing);
  const double shape = DisplayAspectOf(source);
  ASSERT_GT(shape, 0);
  struct Case {
    std::string format, set, codec;
    int width, height;
  };
  int n = 0;
  for (const Case& c : {Case{"AVI - XviD Video (*.avi)", "", "mpeg4", 1132, 1080},
                        Case{"MP4 - MPEG4 Video (*.mp4)", "", "mpeg4", 1132, 1080},
                        Case{"MP4 - MPEG4 Video (*.mp4)", "Video Codec=H264", "h264", 2416, 2304}}) {
    SCOPED_TRACE(c.format + " " + c.set);
    const std::string out = dir + "/out" + std::to_string(n++);
    fs::create_directories(out);
    std::string command = tessivane::testing::ShellQuote(TESSIVANE_CLI_PATH) + " convert -f " +
                          tessivane::testing::ShellQuote(c.format) + " -o " + tessivane::testing::ShellQuote(out);
    if (!c.set.empty()) command += " --set " + tessivane::testing::ShellQuote(c.set);
    const auto run = tessivane::testing::RunShell(command + " " + tessivane::testing::ShellQuote(source) + " 2>/dev/null");
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string output = DoneOutput(ResultLines(run.out, {source})[source]);
    ASSERT_FALSE(output.empty()) << run.out;
    const auto facts = ReadBack(output);
    ASSERT_TRUE(facts.ok) << facts.error;
    const auto* video = facts.Video();
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->codec, c.codec);
    EXPECT_EQ(video->width, c.width);
    EXPECT_EQ(video->height, c.height);
    EXPECT_EQ(video->decode_errors, 0);
    EXPECT_GT(video->frames_or_samples, 0);
    EXPECT_NEAR(DisplayAspectOf(output), shape, 0.01 * shape);
  }
}

// A named pipe among the sources is refused at once with its reason, and the files around it
// convert; the probe says the same without waiting for a writer either.
TEST(HostileBatch, ANamedPipeFailsAtOnceAndTheRestIsDone) {
  tessivane::testing::RequireLibraries();
  const std::string dir = tessivane::testing::TempPath("fifo-batch");
  fs::create_directories(dir + "/out");
  const std::string first = dir + "/first.mp4", pipe = dir + "/pipe.avi", last = dir + "/last.avi";
  fs::copy_file(FixturePath("h264_aac.mp4"), first, fs::copy_options::overwrite_existing);
  fs::copy_file(FixturePath("mpeg4_mp3.avi"), last, fs::copy_options::overwrite_existing);
  fs::remove(pipe);
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // A symbolic link to a regular file (one not given itself) is a regular file.
  const std::string target = dir + "/linked-target.avi", link = dir + "/link.avi";
  fs::copy_file(FixturePath("mpeg4_mp3.avi"), target, fs::copy_options::overwrite_existing);
  fs::remove(link);
  fs::create_symlink(target, link);
  using tessivane::testing::ShellQuote;
  // `timeout`: an open that waits for a writer fails the test instead of stalling the suite.
  const auto run = tessivane::testing::RunShell("timeout 30 " + ShellQuote(TESSIVANE_CLI_PATH) +
                                                " convert -f 'iPod (*.mp4)' -o " + ShellQuote(dir + "/out") + " " +
                                                ShellQuote(first) + " " + ShellQuote(pipe) + " " + ShellQuote(last) +
                                                " " + ShellQuote(link) + " 2>/dev/null");
  EXPECT_EQ(run.status, 1) << run.out;  // the pipe's job failed; a timeout would be 124
  const auto lines = ResultLines(run.out, {first, pipe, last, link});
  ASSERT_EQ(lines.size(), 4u) << run.out;
  // The path once: the reason names the file itself.
  EXPECT_EQ(lines.at(pipe), "Fail  " + pipe + ": not a regular file (a named pipe)");
  for (const auto& good : {first, last, link}) {
    SCOPED_TRACE(good);
    const std::string output = DoneOutput(lines.at(good));
    ASSERT_FALSE(output.empty()) << lines.at(good);
    const auto facts = ReadBack(output);
    ASSERT_TRUE(facts.ok) << facts.error;
    ASSERT_NE(facts.Video(), nullptr);
    EXPECT_EQ(facts.Video()->decode_errors, 0);
  }
  const auto probe = tessivane::testing::RunShell("timeout 60 " + ShellQuote(TESSIVANE_CLI_PATH) + " probe " +
                                                  ShellQuote(pipe) + " 2>&1");
  EXPECT_EQ(probe.status, 1) << probe.out;
  EXPECT_NE(probe.out.find(pipe + ": not a regular file (a named pipe)"), std::string::npos) << probe.out;
}

// The kernel's name for what a process waits in ("" when it runs or cannot be read).
std::string WaitChannel(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/wchan");
  std::string channel;
  std::getline(in, channel);
  return channel == "0" ? std::string() : channel;
}

// An open that blocks (a named pipe where the job's temporary output goes: opening it waits for a
// reader) ends at the first SIGTERM: the batch stops with the signal's status, the job not started.
TEST(HostileBatch, TheFirstStopSignalEndsABlockedOpen) {
  tessivane::testing::RequireLibraries();
  const std::string dir = tessivane::testing::TempPath("blocked-open");
  fs::create_directories(dir + "/out");
  const std::string source = dir + "/clip.avi";
  fs::copy_file(FixturePath("mpeg4_mp3.avi"), source, fs::copy_options::overwrite_existing);
  const std::string part = dir + "/out/.clip.mp4.part";
  fs::remove(part);
  ASSERT_EQ(mkfifo(part.c_str(), 0600), 0);
  tessivane::testing::CliProcess cli({"convert", "-f", "iPod (*.mp4)", "-o", dir + "/out", source}, dir + "/stdout",
                                     dir + "/stderr");
  // Until it waits in the open (a FIFO's open waits for its partner), at most 30 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  pid_t pid = -1;
  {
    // The CLI process is the only child of this test: its id is in /proc/self/task/*/children.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
      std::ifstream children(task.path() / "children");
      for (pid_t child = 0; children >> child;) pid = child;
    }
  }
  ASSERT_GT(pid, 0);
  while (WaitChannel(pid).find("wait_for_partner") == std::string::npos && cli.Running() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(cli.Running()) << cli.Out() << cli.Err();
  ASSERT_NE(WaitChannel(pid).find("wait_for_partner"), std::string::npos) << WaitChannel(pid);
  cli.Signal(SIGTERM);
  const auto signalled = std::chrono::steady_clock::now();
  while (cli.Running() && std::chrono::steady_clock::now() - signalled < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(cli.Running()) << "the first SIGTERM did not end the blocked open";
  if (cli.Running()) cli.Signal(SIGKILL);
  EXPECT_EQ(cli.Wait(), 128 + SIGTERM);
  EXPECT_NE(cli.Out().find("Abort " + source + ": not started"), std::string::npos) << cli.Out();
}

}  // namespace
