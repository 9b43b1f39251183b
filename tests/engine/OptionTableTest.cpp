// The engine's defaults, the option table (accepted values change exactly the named settings,
// refused values raise the fixed text and change nothing) and the handlers with their own rules.
#include <gtest/gtest.h>

#include <cctype>
#include <cfenv>
#include <cstdlib>

#include "engine/CustomFFmpeg.h"
#include "engine/TranscodeRun.h"
#include "engine/EngineTestSupport.h"

namespace tessivane::testing {
namespace {

// Pins the values a bare constructor gives. Other tests lean on them: a setting that already
// equals its default does not appear in a snapshot difference.
TEST(EngineDefaults, FreshEngineHoldsTheDocumentedDefaults) {
  const TCustomFFmpeg e;  // no library call: works before the libraries are loaded
  EXPECT_EQ(e.ac, 2);
  EXPECT_EQ(e.ar, 44100);
  EXPECT_EQ(e.vsync, -1);
  EXPECT_EQ(e.vol, 256);
  // The largest 64-bit value stands for no time limit. A duration below one millisecond leaves it
  // in place, as the accepted "0.0004" shows.
  EXPECT_EQ(e.t, INT64_C(9223372036854775807));
  EXPECT_FLOAT_EQ(e.dts_delta_threshold, 10.0f);
  EXPECT_FLOAT_EQ(e.adrift_threshold, 0.1f);
  EXPECT_FLOAT_EQ(e.muxpreload, 0.5f);
  EXPECT_FLOAT_EQ(e.muxdelay, 0.7f);
  EXPECT_EQ(e.pix_fmt, -1);
  EXPECT_EQ(e.top, -1);
  EXPECT_EQ(e.dc, 8);
  EXPECT_EQ(e.loop_output, -1);
  EXPECT_EQ(e.sws_flags, 4);
  EXPECT_FLOAT_EQ(e.aq, -99999.0f);
  EXPECT_EQ(e.threads, 1);
  EXPECT_EQ(e.v, 1);
  EXPECT_EQ(e.padcolor, (std::array<int, 3>{16, 128, 128}));
  // One limit per media type, each at the largest int until vframes, aframes or dframes lowers its
  // own entry.
  for (int limit : e.MaxFrames) EXPECT_EQ(limit, 2147483647);
  // 0/0 marks a frame rate that was not set. Code that needs a rate has to check for it: a target
  // without a norm is refused with "frame_rate is invalid." in this state.
  EXPECT_EQ(e.r.num, 0);
  EXPECT_EQ(e.r.den, 0);
  EXPECT_EQ(e.ExpectedDuration, -1);
  // In microseconds, so progress is paced at half a second.
  EXPECT_EQ(e.ProgressIntervalUs(), 500000);  // no task control: the default pacing
  EXPECT_EQ(TTranscodeRun::kInitialBitBufferSize, 262144);  // a run's own, from its start
  EXPECT_EQ(e.HookPixelFormat, AV_PIX_FMT_BGR24);
  EXPECT_FALSE(e.StopRequested() || e.Finished);
  EXPECT_EQ(e.Contexts.CodecOptionContexts[0], nullptr);
}

// Feenableexcept lets a division by zero trap, which is the state the function must report as not
// masked.
TEST(EngineDefaults, FloatingPointExceptionsAreMasked) {
  EXPECT_TRUE(FloatingPointExceptionsMasked());
  feenableexcept(FE_DIVBYZERO);
  EXPECT_FALSE(FloatingPointExceptionsMasked());
  // Masks all exceptions again, so that a later floating-point division by zero in this process
  // does not end it with a signal.
  fedisableexcept(FE_ALL_EXCEPT);
  EXPECT_TRUE(FloatingPointExceptionsMasked());
}

// Compares whole snapshots, GenericOptionNames included. The list therefore leaves out options
// such as b and ab, whose names stay in the option contexts after ResetSettings.
TEST(EngineDefaults, ResetSettingsRestoresEveryDefault) {
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  const Snapshot fresh = TakeSnapshot(TCustomFFmpeg());
  // The choice covers different kinds of storage: plain numbers, texts, a counted map table, a
  // time scale per stream, an optional matrix and codec names.
  for (const auto& [name, value] :
       std::vector<std::pair<std::string, std::string>>{{"s", "640x480"},
                                                        {"ac", "1"},
                                                        {"vsync", "0"},
                                                        {"title", "x"},
                                                        {"copyts", ""},
                                                        {"map", "0:1"},
                                                        {"itsscale", "1:2"},
                                                        {"intra_matrix", std::string(127, ',')},
                                                        {"t", "3"},
                                                        {"vcodec", "mpeg4"},
                                                        {"alang", "eng"}}) {
    e.SetOption(name, value);
  }
  // Without this check the comparison after the reset would also pass if the options had never
  // been stored.
  EXPECT_NE(TakeSnapshot(e), fresh);
  e.ResetSettings();
  EXPECT_EQ(Changes(fresh, TakeSnapshot(e)), (std::map<std::string, std::string>{}));
}

// Unloading the libraries would break the tests that follow, so it happens in the child process of
// a death test.
TEST(EngineDefaultsDeathTest, ResetForTaskBeforeTheLibrariesAreLoadedDoesNothing) {
  // In this style the child starts the test program anew and runs just this test, instead of going
  // on from a fork of a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code: 0 needs ac still at 1, no codec context created and
  // the libraries still unloaded. The value 1 matters, since a reset would have put ac back to 2.
  // std::exit does not run the destructor of the local engine, so FreeResources is called
  // explicitly to be covered.
  EXPECT_EXIT(
      {
        medialib::UnloadMediaLibraries();
        TCustomFFmpeg e;
        e.ac = 1;
        e.ResetForTask();
        e.FreeResources();
        std::exit(e.ac == 1 && e.Contexts.CodecOptionContexts[0] == nullptr && !medialib::LibrariesLoaded() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- accepted values: each changes exactly the settings listed

struct Accepted {
  // Name and value are borrowed pointers. They must stay valid until the tests have run, which
  // holds for literals and for the namespace-level kMatrix64.
  const char* name;
  // Times are stored in microseconds, so t "1.5" becomes 1500000, with ExpectedDuration 1500 in
  // milliseconds. Tags are packed with the first character in the lowest byte: XVID is 0x44495658,
  // or 1145656920.
  const char* value;
  // Keys with a number name an array entry. MaxFrames0, 1 and 2 are the video, audio and data
  // limits, and InputTsScales0.19 is stream 19 of input file 0, the last stream index allowed. An
  // empty map means the option is accepted without effect.
  std::map<std::string, std::string> changes;
};

class AcceptedOption : public ::testing::TestWithParam<Accepted> {};

// The maps must be equal, so an unlisted side effect fails as well as a missing change.
TEST_P(AcceptedOption, ChangesExactlyTheNamedSettings) {
  LoggedEngine le;
  const Snapshot before = TakeSnapshot(le.engine);
  le.engine.SetOption(GetParam().name, GetParam().value);
  EXPECT_EQ(Changes(before, TakeSnapshot(le.engine)), GetParam().changes);
}

// Gives "1,2,...,64" with 63 commas, so coefficient i must read back as i + 1. It is defined above
// the parameter list because the list takes its c_str().
const std::string kMatrix64 = [] {
  std::string text;
  for (int i = 1; i <= 64; ++i) text += std::to_string(i) + (i < 64 ? "," : "");
  return text;
}();

// Several pairs mark edges. qscale takes 255 but not 256, negative crops and pads count as not
// given, and an empty title, album, vcodec or b is ignored. The codec options store a name, except
// that "copy" sets the stream copy flag instead and leaves the name alone.
INSTANTIATE_TEST_SUITE_P(
    Vocabulary, AcceptedOption,
    ::testing::Values(
        Accepted{"y", "", {}}, Accepted{"version", "whatever", {}},
        Accepted{"f", "avi", {{"InputFormat", "avi"}, {"OutputFormat", "avi"}}},
        Accepted{"f", "ipod", {{"OutputFormat", "ipod"}}},  // no demuxer of that name: output only
        Accepted{"map", "0:1", {{"StreamMapCount", "1"}}},
        Accepted{"map_meta_data", "0:0", {{"MetaDataMapCount", "1"}}},
        Accepted{"t", "1.5", {{"t", "1500000"}, {"ExpectedDuration", "1500"}}},
        Accepted{"t", "0.0004", {}},  // below one millisecond: no limit
        Accepted{"fs", "1048576", {{"fs", "1048576"}}}, Accepted{"ss", "00:01:02.5", {{"ss", "62500000"}}},
        Accepted{"itsoffset", "-2", {{"itsoffset", "-2000000"}}},
        Accepted{"itsscale", "19:2.5", {{"InputTsScales0.19", "2.5"}}},
        Accepted{"timestamp", "2008-02-29 12:00:00Z", {{"timestamp", "1204286400"}}},
        Accepted{"title", "A title", {{"title", "A title"}}}, Accepted{"title", "", {}},
        Accepted{"author", "Me", {{"author", "Me"}}}, Accepted{"copyright", "C", {{"copyright", "C"}}},
        Accepted{"comment", "Hi", {{"comment", "Hi"}}}, Accepted{"genre", "Rock", {{"genre", "Rock"}}},
        Accepted{"album", "LP", {{"album", "LP"}}}, Accepted{"album", "", {}},
        Accepted{"dframes", "5", {{"MaxFrames2", "5"}}}, Accepted{"dump", "", {{"dump", "1"}}},
        Accepted{"hex", "", {{"hex", "1"}}}, Accepted{"re", "", {{"re", "1"}}},
        Accepted{"loop_input", "", {{"loop_input", "1"}}}, Accepted{"loop_output", "3", {{"loop_output", "3"}}},
        Accepted{"vsync", "0", {{"vsync", "0"}}}, Accepted{"async", "1", {{"async", "1"}}},
        Accepted{"adrift_threshold", "0.25", {{"adrift_threshold", "0.25"}}},
        Accepted{"vglobal", "2", {{"vglobal", "2"}}}, Accepted{"copyts", "", {{"copyts", "1"}}},
        Accepted{"shortest", "", {{"shortest", "1"}}},
        Accepted{"dts_delta_threshold", "3.5", {{"dts_delta_threshold", "3.5"}}},
        Accepted{"programid", "7", {{"programid", "7"}}}, Accepted{"b", "300000", {{"GenericOptionNames", "1"}}},
        Accepted{"vframes", "100", {{"MaxFrames0", "100"}}}, Accepted{"r", "30000/1001", {{"r", "30000/1001"}}},
        Accepted{"r", "ntsc", {{"r", "30000/1001"}}},
        Accepted{"s", "640x480", {{"FrameWidth", "640"}, {"FrameHeight", "480"}}},
        Accepted{"s", "qcif", {{"FrameWidth", "176"}, {"FrameHeight", "144"}}},
        Accepted{"aspect", "16:9", {{"aspect", "1.77778"}}}, Accepted{"aspect", "1.5", {{"aspect", "1.5"}}},
        Accepted{"pix_fmt", "yuv422p", {{"pix_fmt", "4"}}},
        Accepted{"croptop", "-2", {}},  // negative values are ignored
        Accepted{"padtop", "4", {{"padtop", "4"}}}, Accepted{"padbottom", "2", {{"padbottom", "2"}}},
        Accepted{"padleft", "8", {{"padleft", "8"}}}, Accepted{"padright", "6", {{"padright", "6"}}},
        Accepted{"padleft", "-1", {}}, Accepted{"padcolor", "0xFFFFFF", {{"padcolor", "255,128,128"}}},
        Accepted{"intra", "", {{"intra", "1"}}}, Accepted{"vn", "", {{"vn", "1"}}},
        Accepted{"vdt", "8", {{"vdt", "8"}}}, Accepted{"qscale", "255", {{"qscale", "255"}}},
        Accepted{"qscale", "0.5", {{"qscale", "0.5"}}}, Accepted{"rc_override", "0,10,5", {{"rc_override", "0,10,5"}}},
        Accepted{"vcodec", "mpeg4", {{"VideoCodecName", "mpeg4"}}},
        Accepted{"vcodec", "copy", {{"VideoStreamCopy", "1"}}}, Accepted{"vcodec", "", {}},
        Accepted{"me_threshold", "3", {{"me_threshold", "3"}}}, Accepted{"sameq", "", {{"sameq", "1"}}},
        Accepted{"pass", "2", {{"pass", "2"}}}, Accepted{"passlogfile", "stats", {{"passlogfile", "stats"}}},
        Accepted{"deinterlace", "", {{"deinterlace", "1"}}}, Accepted{"psnr", "", {{"psnr", "1"}}},
        Accepted{"vstats_file", "/tmp/v.log", {{"vstats_file", "/tmp/v.log"}}},
        Accepted{"intra_matrix", kMatrix64.c_str(), {{"intra_matrix", "set"}}},
        Accepted{"inter_matrix", kMatrix64.c_str(), {{"inter_matrix", "set"}}}, Accepted{"top", "1", {{"top", "1"}}},
        Accepted{"dc", "10", {{"dc", "10"}}}, Accepted{"vtag", "XVID", {{"vtag", "1145656920"}}},
        Accepted{"qphist", "", {{"qphist", "1"}}}, Accepted{"ab", "128000", {{"GenericOptionNames", "1"}}},
        Accepted{"aframes", "9", {{"MaxFrames1", "9"}}}, Accepted{"aq", "3.5", {{"aq", "3.5"}}},
        Accepted{"ar", "22050", {{"ar", "22050"}}}, Accepted{"ar", "0", {}}, Accepted{"ac", "1", {{"ac", "1"}}},
        Accepted{"ac", "-1", {}}, Accepted{"an", "", {{"an", "1"}}},
        Accepted{"acodec", "libmp3lame", {{"AudioCodecName", "libmp3lame"}}},
        Accepted{"acodec", "copy", {{"AudioStreamCopy", "1"}}}, Accepted{"atag", "mp4a", {{"atag", "1630826605"}}},
        Accepted{"vol", "512", {{"vol", "512"}}}, Accepted{"alang", "eng", {{"alang", "eng"}}},
        Accepted{"sn", "", {{"sn", "1"}}}, Accepted{"scodec", "mov_text", {{"SubtitleCodecName", "mov_text"}}},
        Accepted{"scodec", "copy", {{"SubtitleStreamCopy", "1"}}}, Accepted{"slang", "fre", {{"slang", "fre"}}},
        Accepted{"vc", "2", {{"vc", "2"}}}, Accepted{"tvstd", "pal", {{"tvstd", "pal"}}},
        Accepted{"isync", "", {{"isync", "1"}}}, Accepted{"muxdelay", "0.2", {{"muxdelay", "0.2"}}},
        Accepted{"muxpreload", "0.3", {{"muxpreload", "0.3"}}},
        // names nothing knows change nothing and raise nothing
        Accepted{"nosuchoption", "1", {}}, Accepted{"B", "300000", {}}, Accepted{"b", "", {}}));

// ---- refused values: the fixed text, and nothing changes

struct Refused {
  const char* name;
  const char* value;
  // The complete text of the exception, compared character by character, so a change of wording in
  // the engine has to be made here too.
  const char* message;
};

class RefusedOption : public ::testing::TestWithParam<Refused> {};

// Also shows that a refusal comes before any write. An odd frame size breaks that rule and so has
// its own test below instead of an entry here.
TEST_P(RefusedOption, RaisesTheFixedTextAndChangesNothing) {
  LoggedEngine le;
  const Snapshot before = TakeSnapshot(le.engine);
  try {
    le.engine.SetOption(GetParam().name, GetParam().value);
    // Reached only when SetOption returns normally. An exception of another type is not caught
    // here, and GoogleTest reports it as a failure.
    ADD_FAILURE() << "accepted " << GetParam().name << "=" << GetParam().value;
  } catch (const FFMpegException& e) {
    EXPECT_STREQ(e.what(), GetParam().message);
  }
  EXPECT_EQ(Changes(before, TakeSnapshot(le.engine)), (std::map<std::string, std::string>{}));
}

// The messages also fix the order of checks. croptop "3" on a fresh engine gives the multiple-of-2
// text, although the crop is outside the picture too, so evenness is checked first. A matrix needs
// a comma after each coefficient but the last: ten values have nine commas, so reading stops at
// coeff 9, and an empty text stops at coeff 0.
INSTANTIATE_TEST_SUITE_P(
    Vocabulary, RefusedOption,
    ::testing::Values(
        Refused{"threads", "2", "TODO: option - threads"}, Refused{"absf", "aac_adtstoasc", "TODO: option - absf"},
        Refused{"vbsf", "x", "TODO: option - vbsf"}, Refused{"sbsf", "x", "TODO: option - sbsf"},
        Refused{"f", "nosuchformat", "Unknown input or output format: nosuchformat"},
        Refused{"t", "abc", "Invalid duration specification for t: abc"},
        Refused{"ss", "1:xx", "Invalid duration specification for ss: 1:xx"},
        Refused{"itsoffset", "?", "Invalid duration specification for itsoffset: ?"},
        Refused{"timestamp", "not a date", "Invalid date specification for timestamp: not a date"},
        Refused{"itsscale", "20:1.0", "stream index over MAX_STREAMS(20)"}, Refused{"r", "abc", "Incorrect frame rate"},
        Refused{"s", "abc", "Incorrect frame size"}, Refused{"aspect", "0", "Incorrect aspect ratio specification."},
        Refused{"aspect", "4:0", "Incorrect aspect ratio specification."},
        Refused{"aspect", "wide", "Incorrect aspect ratio specification."},
        Refused{"croptop", "3", "Top crop size must be a multiple of 2"},
        Refused{"cropbottom", "1", "Bottom crop size must be a multiple of 2"},
        Refused{"cropleft", "5", "Left crop size must be a multiple of 2"},
        Refused{"cropright", "7", "Right crop size must be a multiple of 2"},
        // a crop before any frame size is always outside the picture
        Refused{"croptop", "2",
                "Vertical crop dimensions are outside the range of the original image.\n"
                "Remember to crop first and scale second."},
        Refused{"cropleft", "2",
                "Horizontal crop dimensions are outside the range of the original image.\n"
                "Remember to crop first and scale second."},
        Refused{"padtop", "3", "Top pad size must be a multiple of 2"},
        Refused{"padbottom", "3", "Bottom pad size must be a multiple of 2"},
        Refused{"padleft", "3", "Left pad size must be a multiple of 2"},
        Refused{"padright", "3", "Right pad size must be a multiple of 2"},
        Refused{"qscale", "0", "qscale must be > 0.0 and <= 255"},
        Refused{"qscale", "256", "qscale must be > 0.0 and <= 255"},
        Refused{"qscale", "-3", "qscale must be > 0.0 and <= 255"},
        Refused{"pass", "3", "pass number can be only 1 or 2"},
        Refused{"intra_matrix", "1,2,3,4,5,6,7,8,9,10", "Syntax error in matrix \"1,2,3,4,5,6,7,8,9,10\" at coeff 9"},
        Refused{"inter_matrix", "", "Syntax error in matrix \"\" at coeff 0"},
        Refused{"vtag", "XVI", "video tag parameter must be 4 chars"},
        Refused{"atag", "mp4a5", "audio tag parameter must be 4 chars"},
        Refused{"newvideo", "", "At least one output file must be specified"},
        Refused{"newaudio", "", "At least one output file must be specified"},
        Refused{"newsubtitle", "", "At least one output file must be specified"},
        Refused{"target", "dvd", "frame_rate is invalid."},  // detection needs a frame rate
        Refused{"target", "pal-xyz", "Unknown target type"},
        Refused{"vhook", "/nonexistent/libhook.so|1", "Failed to add video hook function: /nonexistent/libhook.so|1"}));

// A text that is not a number raises std::invalid_argument, not FFMpegException, so a caller that
// catches only the engine's own type does not catch it.
TEST(OptionValues, NumbersThatDoNotConvertRaiseTheConversionError) {
  LoggedEngine le;
  const Snapshot before = TakeSnapshot(le.engine);
  // The cases are a word, trailing characters, an empty text, an exponent given to an integer
  // option and a second decimal point. The number must use up the whole text.
  for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{
           {"vsync", "abc"}, {"vol", "12x"}, {"ar", ""}, {"fs", "1e3"}, {"muxdelay", "x"}, {"aq", "1.5.2"}}) {
    EXPECT_THROW(le.engine.SetOption(name, value), std::invalid_argument) << name << "=" << value;
  }
  EXPECT_EQ(Changes(before, TakeSnapshot(le.engine)), (std::map<std::string, std::string>{}));
  le.engine.SetOption("vol", "0x100");  // hexadecimal integers are numbers too
  EXPECT_EQ(le.engine.vol, 256);
}

// The exception to the rule that refused values change nothing: both dimensions are written before
// the check, so after the error the engine holds 321x240. A caller that catches the error and goes
// on has to set the size again.
TEST(OptionValues, OddFrameSizeIsStoredBeforeItIsRefused) {
  LoggedEngine le;
  try {
    le.engine.SetOption("s", "321x240");
    ADD_FAILURE() << "odd size accepted";
  } catch (const FFMpegException& e) {
    EXPECT_STREQ(e.what(), "Frame size must be a multiple of 2");
  }
  EXPECT_EQ(le.engine.FrameWidth, 321);
  EXPECT_EQ(le.engine.FrameHeight, 240);
}

// Each crop works on the size left by the crops before it, so the order and number of calls
// matter: 240 - 2 gives 238 lines, and 320 - 16 - 16 gives 288 columns.
TEST(OptionValues, CroppingSubtractsFromTheCurrentFrameSize) {
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  e.SetOption("s", "320x240");
  e.SetOption("croptop", "2");
  EXPECT_EQ(e.croptop, 2);
  EXPECT_EQ(e.FrameHeight, 238);
  EXPECT_THROW(e.SetOption("croptop", "3"), FFMpegException);
  // The crop must be strictly smaller than what is left; 238 of 238 lines would leave an empty
  // picture.
  EXPECT_THROW(e.SetOption("cropbottom", "238"), FFMpegException);  // not smaller than the height left
  e.SetOption("cropleft", "16");
  e.SetOption("cropright", "16");
  EXPECT_EQ(e.FrameWidth, 288);
  EXPECT_THROW(e.SetOption("cropright", "288"), FFMpegException);
  // The two refused crops, of the full width and of the full height, have left the size as it was.
  EXPECT_EQ(e.FrameWidth, 288);
  EXPECT_EQ(e.FrameHeight, 238);
}

// A map text is read as two or four integers. With two, the sync pair repeats the file and stream
// given, so "0:1" becomes 0, 1, 0, 1.
TEST(OptionValues, StreamMapsReadFourIntegersWithBaseDetection) {
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  struct Case {
    const char* text;
    TStreamMap map;
  };
  // The prefix selects the base: in "0x1.010" the first number is hexadecimal 1 and the second
  // octal 010, which is 8. The last two cases show that the separator need not be a colon.
  const Case cases[] = {
      {"0:1", {0, 1, 0, 1}}, {"0:1:1:0", {0, 1, 1, 0}}, {"0x1.010", {1, 8, 1, 8}}, {"2,3;4-5", {2, 3, 4, 5}}};
  for (const Case& c : cases) e.SetOption("map", c.text);
  ASSERT_EQ(e.StreamMapCount, 4);
  for (int i = 0; i < 4; ++i) {
    const TStreamMap& got = e.StreamMaps[i];
    // The four fields go into vectors so that one comparison covers them and a failure prints all
    // the values.
    EXPECT_EQ(std::vector<int>({got.FileIndex, got.StreamIndex, got.SyncFileIndex, got.SyncStreamIndex}),
              std::vector<int>({cases[i].map.FileIndex, cases[i].map.StreamIndex, cases[i].map.SyncFileIndex,
                                cases[i].map.SyncStreamIndex}))
        << cases[i].text;
  }
  // Four entries are already taken, so the loop starts at 4 and fills the table exactly; the next
  // call must be refused without moving the count.
  for (int i = 4; i < kMaxStreamMaps; ++i) e.SetOption("map", "0:0");
  EXPECT_THROW(e.SetOption("map", "0:0"), FFMpegException);  // a 21st map does not fit the table
  EXPECT_EQ(e.StreamMapCount, kMaxStreamMaps);

  // The output file comes first in this option and the input file second. The numbers differ so
  // that a swap would be noticed.
  e.SetOption("map_meta_data", "1:0");
  EXPECT_EQ(e.MetaDataMaps[0].OutputFileIndex, 1);
  EXPECT_EQ(e.MetaDataMaps[0].InputFileIndex, 0);
  for (int i = 1; i < kMaxMetaDataMaps; ++i) e.SetOption("map_meta_data", "0:0");
  EXPECT_THROW(e.SetOption("map_meta_data", "0:0"), FFMpegException);
  EXPECT_EQ(e.MetaDataMapCount, kMaxMetaDataMaps);
}

// The colour has red in its lowest byte: 0x0000FF gives luma 76, the weight of red, and 0xFF0000
// gives 29, that of blue. Luma covers 0 to 255, so black comes out as 0 here, while the default
// padcolor has 16.
TEST(OptionValues, PadColourUsesTheFixedPointFormula) {
  LoggedEngine le;
  struct Case {
    int rgb;
    std::array<int, 3> yuv;
  };
  for (const Case& c : {Case{0x000000, {0, 128, 128}}, Case{0xFFFFFF, {255, 128, 128}}, Case{0x0000FF, {76, 85, 255}},
                        Case{0xFF0000, {29, 255, 107}}, Case{0x00FF00, {150, 43, 21}}}) {
    le.engine.SetPadColor(c.rgb);
    EXPECT_EQ(le.engine.padcolor, c.yuv) << std::hex << c.rgb;
  }
}

TEST(OptionValues, MatrixFillsAll64CoefficientsAndIgnoresTheRest) {
  LoggedEngine le;
  // Passes 66 values. Reading stops after the 64th, so the extra two raise no error and are not
  // stored.
  le.engine.SetOption("intra_matrix", kMatrix64 + ",99,100");
  ASSERT_TRUE(le.engine.intra_matrix.has_value());
  for (int i = 0; i < 64; ++i) EXPECT_EQ((*le.engine.intra_matrix)[i], i + 1);
  // Each matrix is optional on its own; setting one must not bring the other into being.
  EXPECT_FALSE(le.engine.inter_matrix.has_value());
}

// The scale is stored under the current input count, the index the next opened file will get. It
// must therefore be set before that input is opened; with two files counted, it lands in row 2.
TEST(OptionValues, TimeScaleAppliesToTheNextInputFile) {
  LoggedEngine le;
  le.engine.Files.InputFileCount = 2;  // as after two opened inputs
  le.engine.SetOption("itsscale", "0x3:0.5");
  EXPECT_DOUBLE_EQ(le.engine.InputTsScales[2][3], 0.5);
  // No input was really opened, so the count goes back to 0 before the engine is destroyed and
  // agrees again with the files it holds.
  le.engine.Files.InputFileCount = 0;
}

// One call updates three places: the engine's v, the shared LibraryLogLevel and the level inside
// the library. Here 0 maps to errors, 2 to debug output and a negative value to silence.
TEST(OptionValues, VerbositySetsTheLibrariesLogLevel) {
  LoggedEngine le;
  le.engine.SetOption("v", "0");
  EXPECT_EQ(le.engine.v, 0);
  EXPECT_EQ(ff::av_log_get_level(), AV_LOG_ERROR);
  EXPECT_EQ(LibraryLogLevel().load(), 0);
  le.engine.SetOption("v", "2");
  EXPECT_EQ(ff::av_log_get_level(), AV_LOG_DEBUG);
  EXPECT_EQ(LibraryLogLevel().load(), 2);
  // The library's level is global to the process, so the quiet level set here outlives this
  // engine.
  le.engine.SetVerbosity(-1);
  EXPECT_EQ(ff::av_log_get_level(), AV_LOG_QUIET);
}

// The option f looks the name up on both sides and is refused only if neither knows it; the two
// setters each need a match on their own side. That is why "ipod", which has no demuxer, passes as
// an option but fails in SetInputFormat.
TEST(OptionValues, FormatNamesForOneSideAndTheDeprecatedPgmyuv) {
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  e.SetOption("f", "pgmyuv");
  // These two end the test on a null format, since the lines below read its name.
  ASSERT_NE(e.InputFormat, nullptr);
  ASSERT_NE(e.OutputFormat, nullptr);
  // The old name is replaced by image2 on both sides, and PgmyuvCompat remembers that it was asked
  // for.
  EXPECT_STREQ(e.InputFormat->name, "image2");
  EXPECT_STREQ(e.OutputFormat->name, "image2");
  EXPECT_EQ(e.PgmyuvCompat, 1);
  EXPECT_TRUE(le.Logged(kLogInfo, "pgmyuv format is deprecated, use image2"));

  struct Case {
    // A pointer to member lets one loop run both setters.
    void (TCustomFFmpeg::*set)(const std::string&);
    const char* name;
    const char* message;
  };
  for (const Case& c : {Case{&TCustomFFmpeg::SetInputFormat, "nosuch", "Unknown input format: nosuch"},
                        Case{&TCustomFFmpeg::SetInputFormat, "ipod", "Unknown input format: ipod"},
                        Case{&TCustomFFmpeg::SetOutputFormat, "ffm", "Unknown output format: ffm"}}) {
    try {
      (e.*c.set)(c.name);
      ADD_FAILURE() << c.name;
    } catch (const FFMpegException& ex) {
      EXPECT_STREQ(ex.what(), c.message);
    }
  }
  e.SetInputFormat("");  // an empty name changes nothing
  // Still image2, so neither the empty name nor the two refused names before it have cleared the
  // earlier choice.
  EXPECT_STREQ(e.InputFormat->name, "image2");
  e.SetOutputFormat("mov");
  EXPECT_STREQ(e.OutputFormat->name, "mov");
}

// The warning depends on the size of the number alone and the option is still accepted: 300 and 64
// look like kilobits, while 300000 and 64000 pass without a word.
TEST(OptionLog, DoNothingOptionsAndTheBitRateWarning) {
  LoggedEngine le;
  le.engine.SetOption("benchmark", "");
  EXPECT_TRUE(le.Logged(kLogInfo, "Do nothing: option - benchmark"));

  const std::string warning = "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s";
  le.engine.SetOption("b", "300000");
  le.engine.SetOption("ab", "64000");
  EXPECT_FALSE(le.Logged(kLogInfo, warning));
  le.engine.SetOption("b", "300");
  EXPECT_TRUE(le.Logged(kLogInfo, warning));
  // The warning from b is still in the log and would satisfy the next check by itself, so the
  // lines are dropped before ab is tried.
  le.lines.clear();
  le.engine.SetOption("ab", "64");
  EXPECT_TRUE(le.Logged(kLogInfo, warning));
}

TEST(OptionLog, PixelFormatListLogsOneLinePerFormatNumber) {
  LoggedEngine le;
  le.engine.SetOption("pix_fmt", "list");
  // Ends the test if the count is off, which also keeps the access to lines[1] in range. One line
  // comes before the entry for number 0, so format number n stands at index n + 1.
  ASSERT_EQ(le.lines.size(), 41u);
  EXPECT_NE(le.lines[1].second.find("yuv420p"), std::string::npos);  // number 0
  for (const auto& [level, text] : le.lines) {
    EXPECT_EQ(level, kLogInfo);
    // The empty test must come first, as front() and back() are undefined on an empty string. The
    // cast is needed because isspace is undefined for negative char values.
    EXPECT_TRUE(text.empty() || (!std::isspace(static_cast<unsigned char>(text.front())) &&
                                 !std::isspace(static_cast<unsigned char>(text.back()))));
  }
  // "list" only logs; it must not be stored as a format, so the setting keeps its default of -1.
  EXPECT_EQ(le.engine.pix_fmt, -1);
}

// A norm in front of the target decides directly, and blanks around the text are dropped. Without
// a prefix the norm has to be found from the frame rate, and an unmatched rate falls back to NTSC.
TEST(OptionTarget, NormPrefixAndFallback) {
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  e.SetOption("target", " pal-dvd ");
  EXPECT_EQ(e.FrameWidth, 720);
  EXPECT_EQ(e.FrameHeight, 576);
  EXPECT_EQ(e.r.num, 25);
  EXPECT_EQ(e.r.den, 1);

  LoggedEngine other;
  // The rate has to be set to something, because an unset 0/0 would raise an error instead of
  // reaching the fallback.
  other.engine.r = AVRational{15, 1};  // no standard rate, no input: the option's fallback is NTSC
  other.engine.SetOption("target", "dvd");
  // 480 lines and 30000/1001 are the values of an ntsc dvd, so the preset has also replaced the
  // rate of 15 set above.
  EXPECT_EQ(other.engine.FrameHeight, 480);
  EXPECT_EQ(other.engine.r.num, 30000);
  EXPECT_EQ(other.engine.r.den, 1001);
  EXPECT_TRUE(other.Logged(kLogInfo, "Assuming NTSC for target."));
}

}  // namespace
}  // namespace tessivane::testing
