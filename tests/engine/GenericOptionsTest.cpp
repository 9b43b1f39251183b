// Options handed to the libraries' option contexts, copying them onto new contexts, and codec
// lookup by name with the successors of encoders this build lacks.
#include <gtest/gtest.h>

#include "engine/CustomFFmpeg.h"
#include "engine/EngineTestSupport.h"

namespace tessivane::testing {
namespace {

// Sets options one after another on the same engine and checks both codec contexts after the names
// that could hit the wrong one. The values differ between audio and video, so a mix-up shows at
// once.
TEST(GenericOptions, CodecOptionsReachTheContextsOfTheirKinds) {
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  AVCodecContext* video = e.Contexts.CodecOptionContexts[AVMEDIA_TYPE_VIDEO].get();
  AVCodecContext* audio = e.Contexts.CodecOptionContexts[AVMEDIA_TYPE_AUDIO].get();
  ASSERT_NE(video, nullptr);
  ASSERT_NE(audio, nullptr);

  // Read before the first option is set, because "b" must leave the audio context at whatever
  // default the library gave it.
  const int64_t audioDefault = audio->bit_rate;
  EXPECT_TRUE(e.SetGenericOption("b", "500000"));  // the video bit rate: "ab" is the audio one
  EXPECT_EQ(video->bit_rate, 500000);
  EXPECT_EQ(audio->bit_rate, audioDefault);
  EXPECT_TRUE(e.SetGenericOption("bufsize", "327680"));
  EXPECT_EQ(video->rc_buffer_size, 327680);
  EXPECT_NE(audio->rc_buffer_size, 327680);
  EXPECT_TRUE(e.SetGenericOption("ab", "64000"));  // an audio-only option: not the video context
  EXPECT_EQ(audio->bit_rate, 64000);
  EXPECT_EQ(video->bit_rate, 500000);
  // "vb" lands in the same field as "b" and replaces the 500000 set above, while the audio rate
  // stays at 64000.
  EXPECT_TRUE(e.SetGenericOption("vb", "700000"));
  EXPECT_EQ(video->bit_rate, 700000);
  EXPECT_EQ(audio->bit_rate, 64000);
  EXPECT_TRUE(e.SetGenericOption("g", "30"));  // video only
  EXPECT_EQ(video->gop_size, 30);
  EXPECT_NE(audio->gop_size, 30);
  EXPECT_TRUE(e.SetGenericOption("gop", "18"));  // the older name of "g"
  EXPECT_EQ(video->gop_size, 18);
  EXPECT_TRUE(e.SetGenericOption("maxrate", "900000"));
  EXPECT_EQ(video->rc_max_rate, 900000);
  EXPECT_TRUE(e.SetGenericOption("packetsize", "2324"));  // a format option
  EXPECT_EQ(e.Contexts.FormatOptionContext->packet_size, 2324u);
  EXPECT_TRUE(e.SetGenericOption("sws_flags", "bilinear"));  // a scaler option
  int64_t swsFlags = 0;
  // The value is read back by name through the option system, which turns the word "bilinear" into
  // the flag number.
  ASSERT_GE(ff::av_opt_get_int(e.Contexts.ScaleOptionContext.get(), "sws_flags", 0, &swsFlags), 0);
  EXPECT_EQ(swsFlags, SWS_BILINEAR);
  // One entry per accepted call, in call order and with repeats kept. Aliases are stored under the
  // library's name: "vb" gives the second "b" and "gop" the second "g".
  EXPECT_EQ(e.Contexts.GenericOptionNames,
            (std::vector<std::string>{"b", "bufsize", "ab", "b", "g", "g", "maxrate", "packetsize", "sws_flags"}));
}

// A refusal is a false return, not an exception, and it must leave neither a changed field nor a
// recorded name behind.
TEST(GenericOptions, RefusedNamesAndValuesChangeNothing) {
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  const int64_t before = e.Contexts.CodecOptionContexts[AVMEDIA_TYPE_VIDEO]->bit_rate;
  EXPECT_FALSE(e.SetGenericOption("nosuchoption", "1"));
  // A value of nothing but blanks is refused like a missing one, and so is a blank name on the
  // next line.
  EXPECT_FALSE(e.SetGenericOption("b", "  "));
  EXPECT_FALSE(e.SetGenericOption(" ", "1"));
  EXPECT_FALSE(e.SetGenericOption("b", "not-a-number"));
  EXPECT_EQ(e.Contexts.CodecOptionContexts[AVMEDIA_TYPE_VIDEO]->bit_rate, before);
  EXPECT_TRUE(e.Contexts.GenericOptionNames.empty());

  TCustomFFmpeg unready;  // no option contexts before ResetForTask
  EXPECT_FALSE(unready.SetGenericOption("b", "1000"));
}

// Copies from the option contexts onto freshly allocated ones. An option is carried over when it
// has both flags of the mask, the kind (audio or video) and the direction (encoding or decoding).
TEST(GenericOptions, ApplyContextOptionsCopiesOnlyOptionsWithTheRequiredFlags) {
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  ASSERT_TRUE(e.SetGenericOption("b", "256000"));
  ASSERT_TRUE(e.SetGenericOption("g", "30"));
  ASSERT_TRUE(e.SetGenericOption("bufsize", "327680"));

  // The audio values differ from the video ones (96000 against 256000, 65536 against 327680), so
  // copying from the wrong context would fail the checks.
  ASSERT_TRUE(e.SetGenericOption("ab", "96000"));
  ASSERT_TRUE(e.SetGenericOption("abufsize", "65536"));

  // Allocated without a codec, the target holds the library's general defaults, so the values
  // expected below can come from the copy alone.
  CodecContextPtr audioTarget(ff::avcodec_alloc_context3(nullptr));
  e.ApplyContextOptions(audioTarget.get(), e.Contexts.CodecOptionContexts[AVMEDIA_TYPE_AUDIO].get(),
                        AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
  EXPECT_EQ(audioTarget->bit_rate, 96000);
  EXPECT_NE(audioTarget->gop_size, 30);  // "g" carries no audio flag
  EXPECT_EQ(audioTarget->rc_buffer_size, 65536);

  CodecContextPtr videoTarget(ff::avcodec_alloc_context3(nullptr));
  e.ApplyContextOptions(videoTarget.get(), e.Contexts.CodecOptionContexts[AVMEDIA_TYPE_VIDEO].get(),
                        AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
  EXPECT_EQ(videoTarget->bit_rate, 256000);
  EXPECT_EQ(videoTarget->gop_size, 30);
  EXPECT_EQ(videoTarget->rc_buffer_size, 327680);

  CodecContextPtr decoderTarget(ff::avcodec_alloc_context3(nullptr));
  // Same source context as for the video encoder, with just the direction flag changed, so the
  // missing 30 is due to the flags and not to an unset option.
  e.ApplyContextOptions(decoderTarget.get(), e.Contexts.CodecOptionContexts[AVMEDIA_TYPE_VIDEO].get(),
                        AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
  EXPECT_NE(decoderTarget->gop_size, 30);  // an encoding-only option
}

TEST(CodecLookup, NamesKindsAndSuccessors) {
  LoggedEngine le;
  TCustomFFmpeg& e = le.engine;
  struct Case {
    const char* name;
    AVMediaType kind;
    bool encoder;
    AVCodecID id;  // AV_CODEC_ID_NONE with a message: refused
    const char* message;
  };
  // An empty name succeeds with no codec chosen. "libfaac" is accepted as an encoder and refused
  // as a decoder, since successors are looked up for encoders. "mp2" does exist, but as audio, so
  // it gets the "Invalid ... type" text instead of "Unknown".
  const Case cases[] = {
      {"", AVMEDIA_TYPE_VIDEO, true, AV_CODEC_ID_NONE, nullptr},
      {"mpeg4", AVMEDIA_TYPE_VIDEO, true, AV_CODEC_ID_MPEG4, nullptr},
      {"libx264", AVMEDIA_TYPE_VIDEO, true, AV_CODEC_ID_H264, nullptr},
      {"libmp3lame", AVMEDIA_TYPE_AUDIO, true, AV_CODEC_ID_MP3, nullptr},
      {"wmav2", AVMEDIA_TYPE_AUDIO, true, AV_CODEC_ID_WMAV2, nullptr},
      {"libfaac", AVMEDIA_TYPE_AUDIO, true, AV_CODEC_ID_AAC, nullptr},
      {"mpeg4aac", AVMEDIA_TYPE_AUDIO, true, AV_CODEC_ID_AAC, nullptr},
      {"libamr_nb", AVMEDIA_TYPE_AUDIO, true, AV_CODEC_ID_AMR_NB, nullptr},
      {"libxvid", AVMEDIA_TYPE_VIDEO, true, AV_CODEC_ID_MPEG4, nullptr},
      {"h264", AVMEDIA_TYPE_VIDEO, false, AV_CODEC_ID_H264, nullptr},
      {"nosuch", AVMEDIA_TYPE_VIDEO, true, AV_CODEC_ID_NONE, "Unknown encoder 'nosuch'"},
      {"libfaac", AVMEDIA_TYPE_AUDIO, false, AV_CODEC_ID_NONE, "Unknown decoder 'libfaac'"},
      {"mp2", AVMEDIA_TYPE_VIDEO, true, AV_CODEC_ID_NONE, "Invalid encoder type 'mp2'"},
      {"h264", AVMEDIA_TYPE_AUDIO, false, AV_CODEC_ID_NONE, "Invalid decoder type 'h264'"},
  };
  for (const Case& c : cases) {
    // Cleared per case, so a message left by the case before cannot pass for this one's.
    e.LastErrorText.clear();
    // No case expects this id, so the comparison below also proves that the call writes its result
    // when it refuses the name.
    AVCodecID id = AV_CODEC_ID_PROBE;
    const bool ok = e.FindCodecId(c.name, c.kind, c.encoder, id);
    EXPECT_EQ(ok, c.message == nullptr) << c.name;
    EXPECT_EQ(id, c.id) << c.name;
    EXPECT_EQ(e.LastErrorText, c.message ? c.message : "") << c.name;
  }
  // This encoder is an optional part of the library, so the check runs only in builds that have
  // it.
  if (ff::avcodec_find_encoder_by_name("libvo_amrwbenc")) {
    AVCodecID id = AV_CODEC_ID_NONE;
    EXPECT_TRUE(e.FindCodecId("libamr_wb", AVMEDIA_TYPE_AUDIO, true, id));
    EXPECT_EQ(id, AV_CODEC_ID_AMR_WB);
  }
}

TEST(CodecLookup, XvidSuccessorCarriesItsTagOnlyWhenTheBuildLacksLibxvid) {
  RequireLibraries();
  // Starts at 1, which neither branch expects; the 0 in the libxvid branch therefore has to be
  // written by the lookup.
  uint32_t tag = 1;
  const AVCodec* codec = TCustomFFmpeg::FindEncoderByName("libxvid", &tag);
  ASSERT_NE(codec, nullptr);
  if (ff::avcodec_find_encoder_by_name("libxvid")) {
    EXPECT_STREQ(codec->name, "libxvid");
    EXPECT_EQ(tag, 0u);
  } else {
    EXPECT_STREQ(codec->name, "mpeg4");
    // MKTAG puts the first letter in the lowest byte, so the tag is 0x44495658, which reads XVID
    // in file order.
    EXPECT_EQ(tag, MKTAG('X', 'V', 'I', 'D'));
  }
  // After the mpeg4 branch `tag` still holds XVID; the lookup has to reset it, or the AAC encoder
  // would inherit a video tag.
  EXPECT_STREQ(TCustomFFmpeg::FindEncoderByName("libfaac", &tag)->name, "aac");
  EXPECT_EQ(tag, 0u);
  // The tag pointer may be left out.
  EXPECT_STREQ(TCustomFFmpeg::FindEncoderByName("libamr_nb")->name, "libopencore_amrnb");
  EXPECT_EQ(TCustomFFmpeg::FindEncoderByName("nosuch"), nullptr);
}

}  // namespace
}  // namespace tessivane::testing
