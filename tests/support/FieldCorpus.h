// The field corpus: media shaped like the files people actually have, for the conversion tests.
//
// Two kinds:
//  - generated field fixtures: made by the generator of FieldCorpus.cpp through the libraries'
//    muxers with the properties of real recordings set explicitly (phone time bases with jittered
//    timestamps, the AVI rate pair 33333/500000, 1001-based rates, full-range MJPEG 4:2:2 with u8
//    PCM at 11024 Hz, 5.1 and 7.1 AAC, rotation side data, anamorphic MPEG-2, two audio tracks, a
//    cover picture, a timecode track, a declared stream without frames ...);
//  - real recorded sample media that Debian packages ship, fetched by scripts/fetch-samples.sh
//    into the ignored folder samples-cache/ of the source tree (or $TESSIVANE_SAMPLES_DIR) and used
//    when present.
//
// Same threading and lifetime rules as Fixtures.h: files live in TempDir(); FieldFixturePath() is
// safe from several threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessivane::testing {

// The generated field fixtures, in a fixed order:
// Every file lasts 1 s.
//   "phone_h264_90k.mp4"   H.264 320x240 in MP4, stream time base 1/90000, timestamps jittered
//                          around 29.97 fps with two dropped frames, + AAC 48000 Hz stereo, 1 s
//   "phone_portrait.mp4"   H.264 320x180 with a display matrix rotating it 90 degrees clockwise
//                          (a phone held upright: shown 180x320), 90 kHz, + AAC 44100 Hz mono, 1 s
//   "camera_mjpeg.avi"     MJPEG yuvj422p (full range) 320x240 at the AVI rate pair 33333/500000
//                          (15 fps), + pcm_u8 11024 Hz mono, 1 s
//   "film_23976.mkv"       MPEG-4 320x240 at 24000/1001 in Matroska (1 ms time base) + AAC 7.1
//                          48000 Hz, 1 s
//   "surround_51.mp4"      H.264 320x240 25 fps + AAC 5.1 48000 Hz, 1 s
//   "dvd_anamorphic.mpg"   MPEG-2 720x576 with 64:45 pixels (16:9 shown) in a program stream,
//                          + AC-3 48000 Hz stereo, 1 s
//   "vcd.mpg"              MPEG-1 352x288 25 fps + MP2 44100 Hz stereo, 1 s
//   "two_audio.mkv"        MPEG-4 320x240 25 fps + AAC 22050 Hz mono (first track, not default)
//                          + AAC 44100 Hz stereo (second track, the default one), two
//                          chapters ("Chapter 1", "Chapter 2"), 1 s
//   "timecode.mov"         MPEG-4 320x240 30000/1001 fps + AAC 44100 Hz stereo, with a timecode
//                          track (01:00:00;00), 1 s
//   "odd_size.avi"         MJPEG yuvj420p 321x241 (odd sizes) 25 fps + pcm_s16le 22050 Hz stereo, 1 s
//   "deep_422_10bit.mkv"   FFV1 yuv422p10le 320x240 25 fps + FLAC s32 96000 Hz stereo, 1 s
//   "screen_rgb.mov"       QuickTime RLE rgb24 320x240 10 fps + pcm_f32le 44100 Hz stereo, 1 s
//   "palette.mov"          PNG pal8 (palette) pictures 160x120 10 fps, no audio, 1 s
//   "song_cover.mp3"       MP3 44100 Hz stereo with an attached cover picture (MJPEG 64x64), 1 s
//   "wav_71_192k.wav"      pcm_s32le 192000 Hz 7.1, 1 s
//   "mono_11025_u8.wav"    pcm_u8 11025 Hz mono, 1 s
//   "no_audio.mpg"         MPEG-2 320x240 25 fps in a program stream, no sound, 1 s
//   "empty_video.mkv"      a declared MPEG-4 320x240 video track that holds no frame + AAC 44100 Hz
//                          stereo, 1 s
//   "unlabelled_3ch.wav"   pcm_s16le 32000 Hz, 3 channels without a declared layout, 1 s
//   "camera_cut.avi"       the first 60 % of the bytes of "camera_mjpeg.avi" (a recording cut
//                          short: no index, the last picture incomplete)
//
// Larger recording shapes, not in FieldFixtureNames() (made only by the tests that name them):
//   "camera_720p.mov"      H.264 1280x720 at 30000/1001 in QuickTime (track time scale 30000),
//                          shown turned by 180 degrees (display matrix), with a timecode track
//                          (10:00:00;00), + pcm_s16le 48000 Hz stereo, 1 s
//   "screen_vfr.mkv"       H.264 640x400 in Matroska (1 ms time base): a screen recording whose
//                          pictures come only when the screen changes (nominally 30 fps, 15 of 30
//                          pictures left out in runs, the rest jittered by up to 9 ms), + AAC
//                          48000 Hz stereo, 1 s
//   "xvid_ac3.avi"         MPEG-4 Part 2 640x272 at 24000/1001 tagged XVID in AVI, + AC-3 192 kbit/s
//                          48000 Hz stereo, 1 s
//   "textured_1080p.mp4"   H.264 1920x1080 25 fps whose picture has detail at several scales and
//                          pans (waves and grain; for quality measures), + AAC 48000 Hz stereo, 1.2 s
//   "textured_720p_phone.mp4" H.264 1280x720 at 30000/1001 in MP4 (90 kHz, timestamps jittered by
//                          up to 3.3 ms, three pictures dropped), the textured picture in scenes
//                          (still, slow, fast, very fast pans, 75 pictures each), + AAC 48000 Hz
//                          stereo, 3 s
const std::vector<std::string>& FieldFixtureNames();

// Writes the textured picture in scenes (as "textured_720p_phone.mp4") at `width` x `height`,
// 25 fps, with AAC 48000 Hz stereo, `seconds` long, to `path` (for benchmarks that need a long
// source). "" on success, else what failed.
std::string MakeTexturedClip(const std::string& path, int width, int height, double seconds);

// A generated field fixture by name, made once per process (and kept in the fixture cache like
// the standard fixtures). Throws std::runtime_error when the name is unknown or making it fails.
std::string FieldFixturePath(const std::string& name);

// Writes an MP4 like "phone_portrait.mp4" (H.264 320x180, 30 fps, 1 s, no audio) whose display
// matrix turns it clockwise by `rotation_cw` degrees, to `path`. "" on success, else what failed.
std::string MakeTurnedClip(const std::string& path, int rotation_cw);

// Writes an MP4 like a phone's recording to `path`: H.264 320x240 at a constant 30 fps in a time
// base of 1/`ticks_per_second`, + AAC 48000 Hz stereo, `duration_s` long, except that the steps
// into its last frames are `last_steps` ticks (uneven: the container's average rate is then not
// 30). "" on success, else what failed.
std::string MakePhoneClip(const std::string& path, int ticks_per_second, const std::vector<int64_t>& last_steps,
                          double duration_s = 2.0);

// Writes the generated field fixture `name` (either list above) to `path` lasting `duration_s`
// instead of its own length: the same shape (time base, rate pair, jitter, dropped pictures ...)
// long enough to hold several groups of pictures. "" on success, else what failed.
std::string MakeLongerFieldClip(const std::string& name, const std::string& path, double duration_s);

// The folder of the fetched real samples: $TESSIVANE_SAMPLES_DIR, else <source>/samples-cache.
std::string RealSamplesFolder();

// The real sample files present in RealSamplesFolder() (sorted full paths; empty when none was
// fetched). Only media files are listed (not the fetch script's notes).
std::vector<std::string> RealSamplePaths();

}  // namespace tessivane::testing
