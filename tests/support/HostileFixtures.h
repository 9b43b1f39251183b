// Damaged and hostile media for the robustness tests and the fuzzing seeds: files made by the
// fixture generator and then changed at the byte level the way real damage (or a hostile
// sender) changes them. Each stays a few KB to a few hundred KB.
//
// Call RequireLibraries() first. Like the standard fixtures, each file is made once per process
// (thread-safe) in TempDir(); every caller gets the same path, so a test must not change it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessivane::testing {

// A hostile fixture by name. Throws std::runtime_error when the name is unknown or the file
// cannot be made. The names:
//   "no_pixel_format.ts"  MPEG-TS of 376 bytes: the PAT and PMT of an H.264 + MP2 file and no
//                         data, so the demuxer never learns the picture's size or pixel format
//                         (the probe's libraries report 0x0)
//   "tiny_rate.avi"       MPEG-4 320x240 + MP3, 1 s, whose video rate pair (dwScale/dwRate of
//                         its stream header) reads 65535/1: 1/65535 fps
//   "timestamp_jump.ts"   MPEG-TS, MPEG-4 with B-frames 320x240 25 fps + MP2, 2 s; the tenth
//                         picture's presentation time (not its decoding time) is an hour ahead
//   "first_timestamp_jump.ts" the same with the jump at the first picture, which the demuxer's
//                         duration estimate (made from the timestamps) takes in: 01:00:00
//   "audio_as_video.avi"  MPEG-4 320x240 25 fps + 8-bit mono PCM at 11025 Hz, 2 s, whose audio
//                         stream header says "vids": the wave format is read as a picture
//                         header of 11025 x 11025
//   "two_videos.mkv"      Matroska, a 320x240 MPEG-4 stream then a 1280x720 one, 1 s, no audio
//   "video_gap.ts"        MPEG-TS, MPEG-4 320x240 25 fps + MP2, 2 s of each, the video's second
//                         second 3 s late: a real gap of 3 s (no damage) the sync still fills
//   "huge_picture.avi"    raw BGR pictures of 64x48, 0.2 s, whose picture header claims 11024 x 11024
//   "damaged_size.mpg"    an SVCD-shaped MPEG-2 program stream (480x576 25 fps + MP2 44100 Hz
//                         stereo, 0.2 s) whose sequence headers claim 4095x3904 at 50 fps
//   "rate_0.05.avi"       10 MPEG-4 pictures 320x240 + 0.4 s of MP3, whose video rate pair reads
//                         20/1: 0.05 fps, a picture every 20 s, 200 s of video
//   "rate_0.01.avi"       the same at 100/1: 0.01 fps, 1000 s of video
//   "cut_third.avi"       MPEG-4 160x120 25 fps + MP3 44100 Hz stereo, 12 s, cut after a third of
//                         its bytes: the headers declare 12 s, the file holds about 4 s, no index
//   "cut_sixth.mp4"       H.264 160x120 25 fps + AAC 44100 Hz stereo, 12 s, its index first
//                         (faststart), cut after a sixth of its bytes: the index declares every
//                         sample of 12 s, the file holds about 2 s of them
//   "late_audio.mpg"      disc MPEG (MPEG-2 352x288 25 fps + MP2 48000 Hz in a DVD program
//                         stream), 1 s, every audio timestamp moved 93 s later: the sound starts
//                         92 s after the last picture
//   "endless_length.avi"  MPEG-4 320x240 25 fps + MP3, 1 s, whose video stream header declares
//                         2^31 - 1 frames (about 2.7 years), cut after half its bytes (no index)
//   "short_audio.mpg"     disc MPEG like "late_audio.mpg", no damage: 0.96 s of picture and a
//                         sound stream that truly lasts only its first 0.14 s
//   "vbr_no_header.mp3"   MP3 44100 Hz stereo without a Xing or ID3 header, 2 s at 32 kbit/s then
//                         2 s at 256 kbit/s (no damage): the length the demuxer guesses from the
//                         first frame's bit rate is about 10 s too long
const std::string& HostileFixturePath(const std::string& name);

// The names above, in that order.
const std::vector<std::string>& HostileFixtureNames();

// Byte helpers for making more damaged files.
std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Offset of the first occurrence of `needle` at or after `from`, or -1.
int64_t FindBytes(const std::vector<uint8_t>& haystack, const std::string& needle, int64_t from = 0);
void PutLE32(std::vector<uint8_t>& bytes, int64_t at, uint32_t value);
void PutBE32(std::vector<uint8_t>& bytes, int64_t at, uint32_t value);
uint32_t GetBE32(const std::vector<uint8_t>& bytes, int64_t at);
uint32_t GetLE32(const std::vector<uint8_t>& bytes, int64_t at);

// Copies every stream of each input, in order, into one output file (container from the output's
// extension), packets interleaved by time. Returns "" or what failed.
std::string MuxStreams(const std::vector<std::string>& inputs, const std::string& output);

}  // namespace tessivane::testing
