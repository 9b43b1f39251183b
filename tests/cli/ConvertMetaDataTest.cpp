// tessivane-cli convert carries the source's description into its outputs: container tags, the
// recording time, chapters and cover art, read back from the files written; --strip-metadata
// leaves them out, --date-from-file and --keep-file-time use the source file's own time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "support/Fixtures.h"

namespace {

namespace fs = std::filesystem;
using tessivane::testing::MediaSpec;

// Serves both as fixture input and as the expected values, so changing an entry changes what is
// written and what is compared. The recording time is also spelled out literally in the first test
// and must be changed there too.
const std::map<std::string, std::string> kSourceTags = {
    {"title", "Harbour at Dusk"}, {"artist", "Ana Pereira"},
    {"album", "Lisbon 2025"},     {"date", "2025"},
    {"comment", "shot handheld"}, {"encoder", "PhoneCam 4.2"},
    {"genre", "Travel"},          {"creation_time", "2025-06-01T10:20:30.000000Z"},
};

// Keys the QuickTime family's reader reports for any file, whatever was written.
const std::set<std::string> kStructuralKeys = {"major_brand", "minor_version", "compatible_brands"};

// Each test builds its own source files, runs the real convert command on them and judges only
// what can be read back from the output. The helpers record failures without stopping the test, so
// callers must assert on what Convert returns.
class ConvertMetaDataTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tessivane::testing::RequireLibraries(); }

  void SetUp() override {
    // The running test's name keeps the folders apart, so tests cannot pick up each other's files.
    dir_ = tessivane::testing::TempPath(std::string("metadata-") +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftovers of an earlier run go first, otherwise a stale output could be mistaken for a new
    // one. Creating "out" also creates dir_ itself, which Make needs for the sources.
    fs::remove_all(dir_);
    fs::create_directories(dir_ + "/out");
  }

  // Takes the spec by value because it fills in the path on its own copy. A failed build is only
  // recorded and the path is returned regardless.
  std::string Make(MediaSpec spec, const std::string& name) {
    spec.path = dir_ + "/" + name;
    const std::string error = tessivane::testing::MakeMedia(spec);
    EXPECT_EQ(error, "") << name;
    return spec.path;
  }

  // A phone-like clip: H.264 and AAC in MP4 with the tags, a recording time and two chapters.
  std::string PhoneClip() {
    MediaSpec spec;
    spec.video_codec = "libx264";
    spec.audio_codec = "aac";
    spec.duration_s = 2.0;
    spec.metadata = kSourceTags;
    // The chapters meet at 1.0 s and together fill the 2 s clip.
    spec.chapters = {{0.0, 1.0, "Arrival"}, {1.0, 2.0, "Boats"}};
    return Make(spec, "phone.mp4");
  }

  // Runs convert; returns the output path of the one file, "" when it did not end Done.
  std::string Convert(const std::string& format, const std::string& source, std::vector<std::string> extra = {}) {
    // Tests may convert one source to the same format twice, as the file time test does, hence
    // --overwrite.
    std::vector<std::string> args = {"-f", format, "-o", dir_ + "/out", "--overwrite"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(source);
    const auto r = tessivane::testing::RunConvert(args, dir_);
    EXPECT_EQ(r.status, 0) << format << "\n" << r.out << r.err;
    // rfind with position 0 is a prefix test: it matches only when the report starts with "Done".
    return r.out.rfind("Done", 0) == 0 ? r.output : std::string();
  }

  // Set anew by SetUp for each test. There is no TearDown, so the files stay on disk until the
  // same test runs again.
  std::string dir_;
};

TEST_F(ConvertMetaDataTest, TagsRecordingTimeAndChaptersReachVideoOutputs) {
  const std::string source = PhoneClip();
  ASSERT_EQ(tessivane::testing::ReadChapters(source).size(), 2u) << "the fixture has no chapters";
  struct Case {
    std::string format;
    std::vector<std::string> keys;  // the tags the container can hold
    // Also decides whether the recording time is checked, as the loop skips both for a container
    // without chapters.
    bool chapters;
  };
  const std::vector<Case> cases = {
      // The QuickTime family names the libraries as its writer, whatever the "encoder" tag says.
      {"iPhone (*.mp4)", {"title", "artist", "album", "date", "comment", "genre"}, true},
      {"MOV - QuickTime Video (*.mov)", {"title", "artist", "album", "date", "comment", "genre"}, true},
      {"AVI - Audio Video Interleave (*.avi)", {"title", "artist", "comment", "genre"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string output = Convert(c.format, source);
    ASSERT_NE(output, "");
    const auto tags = tessivane::testing::ReadMetadata(output);
    for (const std::string& key : c.keys) {
      // Asserted before at(), which would throw on a missing key. A failed assertion leaves the
      // whole test, so later cases do not run.
      ASSERT_EQ(tags.count(key), 1u) << key;
      EXPECT_EQ(tags.at(key), kSourceTags.at(key)) << key;
    }
    if (!c.chapters) continue;
    ASSERT_EQ(tags.count("creation_time"), 1u);
    // The first 19 characters are the date and time down to the second. The fraction and the zone
    // mark after them may be written differently.
    EXPECT_EQ(tags.at("creation_time").substr(0, 19), "2025-06-01T10:20:30");
    const auto chapters = tessivane::testing::ReadChapters(output);
    ASSERT_EQ(chapters.size(), 2u);
    EXPECT_EQ(chapters[0].title, "Arrival");
    EXPECT_EQ(chapters[1].title, "Boats");
    EXPECT_NEAR(chapters[0].start_s, 0.0, 0.01);
    EXPECT_NEAR(chapters[1].start_s, 1.0, 0.01);
    EXPECT_NEAR(chapters[1].end_s, 2.0, 0.1);
  }
}

TEST_F(ConvertMetaDataTest, CoverArtReachesAudioOnlyOutputsUnchanged) {
  struct Case {
    std::string audio_codec, extension, cover_codec, format;
  };
  // Each output format is tried with both source containers and both picture codecs.
  const std::vector<Case> cases = {
      {"aac", "m4a", "mjpeg", "M4A - Mpeg4 Audio File (*.m4a)"},
      {"aac", "m4a", "png", "MP3 - Mpeg Layer3 Audio (*.mp3)"},
      {"libmp3lame", "mp3", "mjpeg", "MP3 - Mpeg Layer3 Audio (*.mp3)"},
      {"libmp3lame", "mp3", "png", "M4A - Mpeg4 Audio File (*.m4a)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format + " from " + c.extension + " with " + c.cover_codec);
    MediaSpec spec;
    spec.audio_codec = c.audio_codec;
    spec.duration_s = 1.0;
    spec.cover_codec = c.cover_codec;
    // Gives every case its own colour: 0x102030 for the first, 0x204060 for the second, up to
    // 0x4080C0 for the fourth. No byte overflows into the next at these factors; a sixteenth case
    // would.
    spec.cover_rgb = 0x102030u * static_cast<uint32_t>(n + 1);
    spec.metadata = {
        {"title", "Song " + std::to_string(n)}, {"artist", "Band"}, {"album", "Record"}, {"encoder", "Studio 7"}};
    // n advances only here, after the colour and the title have used it, so song0 holds "Song 0".
    // Later checks must take the title from spec.metadata, not from n.
    const std::string source = Make(spec, "song" + std::to_string(n++) + "." + c.extension);
    const auto cover = tessivane::testing::ReadCoverPicture(source);
    ASSERT_EQ(cover.codec, c.cover_codec) << "the fixture has no cover";

    const std::string output = Convert(c.format, source);
    ASSERT_NE(output, "");
    const auto carried = tessivane::testing::ReadCoverPicture(output);
    EXPECT_EQ(carried.codec, c.cover_codec);
    // Compared inside EXPECT_TRUE so that a mismatch does not print the picture's bytes.
    EXPECT_TRUE(carried.data == cover.data) << "the picture changed on the way";
    const auto tags = tessivane::testing::ReadMetadata(output);
    // A missing tag counts as an empty string, which fails the comparison instead of throwing from
    // at().
    EXPECT_EQ(tags.count("title") ? tags.at("title") : "", spec.metadata.at("title"));
    EXPECT_EQ(tags.count("album") ? tags.at("album") : "", "Record");
    // ID3 keeps the program that made the source (an M4A source names the libraries instead).
    if (c.format.find("MP3") != std::string::npos && c.extension == "mp3") {
      EXPECT_EQ(tags.count("encoder") ? tags.at("encoder") : "", "Studio 7");
    }
    // The picture is no video: the file still holds one audio stream and the cover.
    const auto facts = tessivane::testing::ReadBack(output);
    ASSERT_TRUE(facts.ok) << facts.error;
    ASSERT_NE(facts.Audio(), nullptr);
    EXPECT_GT(facts.Audio()->frames_or_samples, 0);
  }
}

// The two sources complement each other: the clip brings chapters, the song a cover, and both
// carry the full set of tags.
TEST_F(ConvertMetaDataTest, StripMetadataWritesNone) {
  const std::string video = PhoneClip();
  MediaSpec song;
  song.audio_codec = "aac";
  song.duration_s = 1.0;
  song.cover_codec = "mjpeg";
  song.metadata = kSourceTags;
  const std::string audio = Make(song, "song.m4a");
  struct Case {
    std::string format, source;
  };
  const std::vector<Case> cases = {{"iPhone (*.mp4)", video},
                                   {"MOV - QuickTime Video (*.mov)", video},
                                   {"M4A - Mpeg4 Audio File (*.m4a)", audio},
                                   {"MP3 - Mpeg Layer3 Audio (*.mp3)", audio}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const std::string output = Convert(c.format, c.source, {"--strip-metadata"});
    ASSERT_NE(output, "");
    // Anything but the structural keys fails, including an "encoder" tag that the libraries add
    // themselves.
    for (const auto& [key, value] : tessivane::testing::ReadMetadata(output))
      EXPECT_EQ(kStructuralKeys.count(key), 1u) << "tag written: " << key << "=" << value;
    // Tags can also sit on single streams, which the container's own list does not show. Only
    // these two keys are refused there.
    for (const auto& stream : tessivane::testing::ReadStreamMetadata(output)) {
      EXPECT_EQ(stream.count("creation_time"), 0u);
      EXPECT_EQ(stream.count("title"), 0u);
    }
    EXPECT_TRUE(tessivane::testing::ReadChapters(output).empty());
    EXPECT_EQ(tessivane::testing::ReadCoverPicture(output).codec, "");
  }
}

TEST_F(ConvertMetaDataTest, FileTimesAsRecordingTimeAndOnTheOutput) {
  MediaSpec spec;
  spec.video_codec = "mpeg4";
  spec.audio_codec = "libmp3lame";
  spec.duration_s = 1.0;
  const std::string source = Make(spec, "camcorder.avi");
  // 2020-02-03 04:05:06 UTC
  const timespec when{1580702706, 0};
  // utimensat expects the access time first and the modification time second.
  const timespec times[2] = {when, when};
  // Has to follow Make, since writing the file sets its times afresh.
  ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);

  // The control run: the spec has no tags, so without the options no recording time may appear and
  // the output keeps the time it was written.
  const std::string plain = Convert("iPhone (*.mp4)", source);
  ASSERT_NE(plain, "");
  EXPECT_EQ(tessivane::testing::ReadMetadata(plain).count("creation_time"), 0u) << "a recording time from nowhere";
  struct stat facts {};
  ASSERT_EQ(stat(plain.c_str(), &facts), 0);
  EXPECT_NE(facts.st_mtim.tv_sec, when.tv_sec);

  // One run covers both options: the tag shows --date-from-file, the modification time
  // --keep-file-time. The plain output is examined before this, as this run may replace it.
  const std::string dated = Convert("iPhone (*.mp4)", source, {"--date-from-file", "--keep-file-time"});
  ASSERT_NE(dated, "");
  const auto tags = tessivane::testing::ReadMetadata(dated);
  ASSERT_EQ(tags.count("creation_time"), 1u);
  // 1580702706 s is 04:05:06 in UTC, so a time written in a local zone with an offset would fail
  // here.
  EXPECT_EQ(tags.at("creation_time").substr(0, 19), "2020-02-03T04:05:06");
  ASSERT_EQ(stat(dated.c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mtim.tv_sec, when.tv_sec);
}

}  // namespace
