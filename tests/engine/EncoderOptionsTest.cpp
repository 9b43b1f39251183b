// Private options of encoders and muxers given by name: taken when some encoder's or muxer's
// class has them, handed to each encoder or muxer only as far as its own class knows them.
#include <gtest/gtest.h>

#include <string>

#include "engine/CustomFFmpeg.h"
#include "engine/EncoderOptions.h"
#include "engine/EngineTestSupport.h"

namespace tessivane::testing {
namespace {

std::string DictionaryText(AVDictionary* dictionary) {
  std::string text;
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = ff::av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX)))
    text += std::string(entry->key) + "=" + entry->value + ";";
  return text;
}

TEST(EncoderOptions, NamesOfPrivateClassesAreTakenAndHandedToTheClassesThatKnowThem) {
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  EXPECT_TRUE(e.SetGenericOption("crf", "20"));       // libx264, libx265, libvpx-vp9 ...
  EXPECT_TRUE(e.SetGenericOption("preset", "fast"));  // libx264, libsvtav1 ...
  EXPECT_TRUE(e.SetGenericOption("movflags", "+faststart"));  // the MP4 muxers
  EXPECT_TRUE(e.SetGenericOption("crf", "23"));       // a later value replaces the earlier one
  EXPECT_FALSE(e.SetGenericOption("nosuchoption", "1"));  // no class knows it: refused as before
  EXPECT_EQ(e.PrivateOptions, (TPrivateOptions{{"crf", "23"}, {"preset", "fast"}, {"movflags", "+faststart"}}));
  EXPECT_TRUE(e.Contexts.GenericOptionNames.empty());  // none of them reached the common contexts

  const AVCodec* x264 = ff::avcodec_find_encoder_by_name("libx264");
  const AVCodec* aac = ff::avcodec_find_encoder_by_name("aac");
  const AVOutputFormat* mp4 = ff::av_guess_format("mp4", nullptr, nullptr);
  const AVOutputFormat* matroska = ff::av_guess_format("matroska", nullptr, nullptr);
  ASSERT_TRUE(x264 && aac && mp4 && matroska);
  const auto handed = [&](const AVClass* cls) {
    AVDictionary* dictionary = nullptr;
    AddPrivateOptions(e.PrivateOptions, cls, &dictionary);
    const std::string text = DictionaryText(dictionary);
    ff::av_dict_free(&dictionary);
    return text;
  };
  EXPECT_EQ(handed(x264->priv_class), "crf=23;preset=fast;");
  EXPECT_EQ(handed(aac->priv_class), "");
  EXPECT_EQ(handed(mp4->priv_class), "movflags=+faststart;");
  EXPECT_EQ(handed(matroska->priv_class), "");
  EXPECT_EQ(handed(nullptr), "");

  e.ResetSettings();  // a new task starts without them
  EXPECT_TRUE(e.PrivateOptions.empty());
}

}  // namespace
}  // namespace tessivane::testing
