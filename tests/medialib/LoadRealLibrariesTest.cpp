/*
 * Loads the installed FFmpeg libraries at run time and checks the loaded flags, the versions and a
 * few lookups made through the ff entries. The load is shared by the whole process and must
 * succeed before any ff call, so the first test stops if it fails. The second test only compares
 * file names and makes no load call of its own.
 */
#include <gtest/gtest.h>

#include "medialib/MediaLib.h"

using namespace tessivane::medialib;

TEST(MediaLib, LoadsTheSystemLibrariesAndResolvesEveryEntryPoint) {
  ASSERT_TRUE(LoadMediaLibraries("", true)) << LibraryLoadError();
  EXPECT_TRUE(LibrariesLoaded());
  EXPECT_TRUE(AVCodecLoaded() && AVFormatLoaded() && AVUtilLoaded() && SwScaleLoaded() && SwResampleLoaded());
  // FFmpeg packs major, minor and micro into one integer, so version 59.37.100 shifted right by 16
  // gives 59. The major must equal that of the headers compiled in, because struct layouts may
  // change between majors.
  EXPECT_EQ(ff::avcodec_version() >> 16, unsigned(LIBAVCODEC_VERSION_MAJOR));
  EXPECT_EQ(ff::avformat_version() >> 16, unsigned(LIBAVFORMAT_VERSION_MAJOR));
  EXPECT_EQ(ff::avutil_version() >> 16, unsigned(LIBAVUTIL_VERSION_MAJOR));
  // The optional filter library is installed with the program's dependencies.
  ASSERT_TRUE(AVFilterLoaded()) << FilterLibraryError();
  EXPECT_EQ(ff::avfilter_version() >> 16, unsigned(LIBAVFILTER_VERSION_MAJOR));
  // An FFmpeg build can leave out single filters, so a loaded library alone does not prove that
  // these two exist.
  EXPECT_NE(ff::avfilter_get_by_name("ssim"), nullptr);
  EXPECT_NE(ff::avfilter_get_by_name("psnr"), nullptr);
  EXPECT_NE(ff::avcodec_find_encoder_by_name("mpeg4"), nullptr);
  EXPECT_EQ(LoadedLogLevel(), ff::av_log_get_level());
  // A second call with another folder changes nothing.
  EXPECT_TRUE(LoadMediaLibraries("/nonexistent", false));
}

TEST(MediaLib, FileNames) {
  // With true the name ends in the library's own major number, which differs between them (59 for
  // codec, 57 for util); with false it stops at ".so".
  EXPECT_EQ(LibraryFileName(Library::Codec, true), "libavcodec.so.59");
  EXPECT_EQ(LibraryFileName(Library::Format, true), "libavformat.so.59");
  EXPECT_EQ(LibraryFileName(Library::Util, true), "libavutil.so.57");
  EXPECT_EQ(LibraryFileName(Library::Scale, true), "libswscale.so.6");
  EXPECT_EQ(LibraryFileName(Library::Resample, true), "libswresample.so.4");
  EXPECT_EQ(LibraryFileName(Library::Filter, true), "libavfilter.so.8");
  EXPECT_EQ(LibraryFileName(Library::Codec, false), "libavcodec.so");
  EXPECT_EQ(LibraryFileName(Library::Resample, false), "libswresample.so");
}
