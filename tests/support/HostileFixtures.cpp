// Damaged and hostile media: generated files changed at the byte level.
#include "support/HostileFixtures.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>

#include "medialib/Owners.h"
#include "support/Fixtures.h"
#include "support/LibError.h"

namespace tessivane::testing {

using namespace detail;
namespace fs = std::filesystem;

// Produces media files that are wrong in one chosen way. Most recipes have MakeMedia write a
// normal clip, read it into memory, change a few header or timestamp bytes at computed offsets and
// write it back; one joins two clips with MuxStreams instead. HostileFixturePath finds the recipe
// by name, runs it on first request and remembers the path in a map guarded by a mutex. Recipes
// report failure by throwing.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Old content is truncated, so a recipe can read a file, patch the bytes in memory and write them
// back to the same path.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Returns the offset of the first match at or after `from`, or -1 when there is none, the needle
// is empty or `from` is negative.
int64_t FindBytes(const std::vector<uint8_t>& haystack, const std::string& needle, int64_t from) {
  if (needle.empty() || from < 0) return -1;
  // Adding the needle's size on the left avoids an unsigned underflow when the needle is longer
  // than the data. Characters are compared as unsigned bytes, so values above 127 match too.
  for (size_t i = static_cast<size_t>(from); i + needle.size() <= haystack.size(); ++i)
    if (std::equal(needle.begin(), needle.end(), haystack.begin() + static_cast<ptrdiff_t>(i),
                   [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
      return static_cast<int64_t>(i);
  return -1;
}

// Overwrites four bytes, lowest first: 65535 becomes FF FF 00 00. The checked at() throws for an
// offset outside the data, a negative one included, and the vector does not grow.
void PutLE32(std::vector<uint8_t>& bytes, int64_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(static_cast<size_t>(at + i)) = static_cast<uint8_t>(value >> (8 * i));
}

// Same as PutLE32 with the highest byte first, so 65535 becomes 00 00 FF FF.
void PutBE32(std::vector<uint8_t>& bytes, int64_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(static_cast<size_t>(at + i)) = static_cast<uint8_t>(value >> (24 - 8 * i));
}

uint32_t GetLE32(const std::vector<uint8_t>& bytes, int64_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes.at(static_cast<size_t>(at + i));
  return value;
}

uint32_t GetBE32(const std::vector<uint8_t>& bytes, int64_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | bytes.at(static_cast<size_t>(at + i));
  return value;
}

// Copies the streams of all inputs into one file without re-encoding, and returns an error text or
// an empty string. It does not load the libraries itself; MakeTwoVideosMkv runs MakeMedia first,
// which does.
std::string MuxStreams(const std::vector<std::string>& inputs, const std::string& output) {
  AVFormatContext* raw = nullptr;
  if (ff::avformat_alloc_output_context2(&raw, nullptr, nullptr, output.c_str()) < 0 || !raw)
    return "no muxer for " + output;
  OutputFormatContextPtr oc(raw);
  std::vector<InputFormatContextPtr> files;
  // targets[f][s] is the output stream for stream s of input f, which keeps equal stream indexes
  // from different files apart.
  std::vector<std::vector<AVStream*>> targets;
  for (const std::string& input : inputs) {
    AVFormatContext* ic = nullptr;
    if (ff::avformat_open_input(&ic, input.c_str(), nullptr, nullptr) < 0) return "cannot open " + input;
    files.emplace_back(ic);
    {
      // Probing may open decoders, so it takes the same lock as the encoder opens in the
      // generator.
      std::lock_guard lock(tessivane::CodecLock());
      if (ff::avformat_find_stream_info(ic, nullptr) < 0) return "no stream parameters in " + input;
    }
    targets.emplace_back();
    for (unsigned s = 0; s < ic->nb_streams; ++s) {
      AVStream* st = ff::avformat_new_stream(oc.get(), nullptr);
      if (!st || ff::avcodec_parameters_copy(st->codecpar, ic->streams[s]->codecpar) < 0) return "out of memory";
      // The tag belongs to the input's container; zero lets the output muxer choose a fitting one.
      st->codecpar->codec_tag = 0;
      st->time_base = ic->streams[s]->time_base;
      targets.back().push_back(st);
    }
  }
  if (ff::avio_open(&oc->pb, output.c_str(), AVIO_FLAG_WRITE) < 0) return "cannot create " + output;
  if (ff::avformat_write_header(oc.get(), nullptr) < 0) return "cannot write the header of " + output;
  PacketPtr pkt = PacketPtr::Alloc();
  // Inputs are read one after another. The interleaving write queues packets and orders them by
  // time across the streams.
  for (size_t f = 0; f < files.size(); ++f) {
    AVFormatContext* ic = files[f].get();
    while (ff::av_read_frame(ic, pkt.get()) >= 0) {
      AVStream* in = ic->streams[pkt->stream_index];
      AVStream* out = targets[f][static_cast<size_t>(pkt->stream_index)];
      // Both streams are looked up by the packet's old index, so this must come before
      // stream_index is replaced.
      ff::av_packet_rescale_ts(pkt.get(), in->time_base, out->time_base);
      pkt->stream_index = out->index;
      // The byte position refers to the input file, so it is reset to unknown.
      pkt->pos = -1;
      if (ff::av_interleaved_write_frame(oc.get(), pkt.get()) < 0) return "cannot write a packet to " + output;
    }
  }
  if (ff::av_write_trailer(oc.get()) < 0) return "cannot write the trailer of " + output;
  return {};
}

namespace {

// Turns the error text of MakeMedia or MuxStreams into an exception; an empty text passes.
void Require(const std::string& error, const std::string& what) {
  if (!error.empty()) throw std::runtime_error(what + ": " + error);
}

// The data offset of the stream header (strh) whose type is `type` ("vids", "auds").
int64_t AviStreamHeader(const std::vector<uint8_t>& bytes, const std::string& type) {
  // The type follows the chunk's four-letter name and its four-byte size. For a name at 100 the
  // type must be exactly at 108; a match further on belongs to something else, so the search moves
  // to the next header.
  for (int64_t at = FindBytes(bytes, "strh"); at >= 0; at = FindBytes(bytes, "strh", at + 4))
    if (FindBytes(bytes, type, at + 8) == at + 8) return at + 8;
  throw std::runtime_error("no " + type + " stream header");
}

// The result announces its streams but holds no picture data, so a reader learns the codec and
// can't find out the pixel format.
void MakeNoPixelFormatTs(const std::string& path) {
  MediaSpec s;
  s.path = path + ".full.ts";
  s.video_codec = "libx264";
  s.audio_codec = "mp2";
  s.sample_rate = 48000;
  s.duration_s = 0.5;
  Require(MakeMedia(s), "no_pixel_format.ts");
  const std::vector<uint8_t> full = ReadBytes(s.path);
  // Keep the program tables (PID 0: PAT, PID 0x1000: the muxer's PMT) and nothing else.
  std::vector<uint8_t> kept;
  for (size_t at = 0; at + 188 <= full.size() && kept.size() < 2 * 188; at += 188) {
    // The packet id has 13 bits, five in byte 1 and eight in byte 2: bytes 50 00 give 0x1000.
    const int pid = ((full[at + 1] & 0x1F) << 8) | full[at + 2];
    if (pid == 0 || pid == 0x1000) kept.insert(kept.end(), full.begin() + at, full.begin() + at + 188);
  }
  // The loop stops at two packets, so any other size means the clip ended before both were found.
  if (kept.size() != 2 * 188) throw std::runtime_error("no_pixel_format.ts: no program tables");
  WriteBytes(path, kept);
}

void MakeTinyRateAvi(const std::string& path) {
  MediaSpec s;
  s.path = path;
  s.video_codec = "mpeg4";
  s.audio_codec = "libmp3lame";
  s.duration_s = 1.0;
  Require(MakeMedia(s), "tiny_rate.avi");
  std::vector<uint8_t> bytes = ReadBytes(path);
  const int64_t strh = AviStreamHeader(bytes, "vids");
  // fccType, fccHandler, dwFlags, wPriority, wLanguage, dwInitialFrames, then dwScale, dwRate.
  PutLE32(bytes, strh + 20, 65535);
  // Rate over scale is now 1/65535 frames per second, so one picture nominally lasts about 18
  // hours.
  PutLE32(bytes, strh + 24, 1);
  WriteBytes(path, bytes);
}

// The 33-bit timestamp of a PES header at `at` (5 bytes), and writing one back.
int64_t GetPesTimestamp(const std::vector<uint8_t>& b, size_t at) {
  // The 33 bits are split 3, 8, 7, 8 and 7 over the five bytes; the lowest bit of bytes 0, 2 and 4
  // is a marker and is dropped.
  return (static_cast<int64_t>(b[at] & 0x0E) << 29) | (static_cast<int64_t>(b[at + 1]) << 22) |
         (static_cast<int64_t>(b[at + 2] & 0xFE) << 14) | (static_cast<int64_t>(b[at + 3]) << 7) | (b[at + 4] >> 1);
}

void PutPesTimestamp(std::vector<uint8_t>& b, size_t at, int64_t ts) {
  // Times wrap at 33 bits, so a sum past the top starts again from zero.
  ts &= (int64_t{1} << 33) - 1;
  // The upper four bits tell which kind of timestamp this is and are kept. Writing 90000 over a
  // first byte of 31 gives 31 00 05 BF 21.
  b[at] = static_cast<uint8_t>((b[at] & 0xF0) | ((ts >> 29) & 0x0E) | 1);
  b[at + 1] = static_cast<uint8_t>(ts >> 22);
  b[at + 2] = static_cast<uint8_t>(((ts >> 14) & 0xFE) | 1);
  b[at + 3] = static_cast<uint8_t>(ts >> 7);
  b[at + 4] = static_cast<uint8_t>(((ts << 1) & 0xFE) | 1);
}

// The offsets of the video PES headers (stream 0xE0) that start in a TS packet, in file order,
// each with room for both of its times.
std::vector<size_t> VideoPesHeaders(const std::vector<uint8_t>& bytes) {
  std::vector<size_t> headers;
  for (size_t at = 0; at + 188 <= bytes.size(); at += 188) {
    size_t payload = at + 4;
    // An optional adaptation field comes before the payload: one length byte plus that many bytes.
    if (bytes[at + 3] & 0x20) payload += 1 + bytes[at + 4];
    // Skips packets that do not start a new unit. The 19 bytes are 9 of fixed header plus two
    // times of 5, so later reads and writes stay inside this packet.
    if (!(bytes[at + 1] & 0x40) || payload + 19 > at + 188) continue;
    if (bytes[payload] == 0 && bytes[payload + 1] == 0 && bytes[payload + 2] == 1 && bytes[payload + 3] == 0xE0)
      headers.push_back(payload);
  }
  return headers;
}

// The top two flag bits stand for the presentation time and the decoding time.
bool HasBothTimes(const std::vector<uint8_t>& bytes, size_t pes) { return (bytes[pes + 7] & 0xC0) == 0xC0; }

MediaSpec TsClip(const std::string& path) {
  MediaSpec s;
  s.path = path;
  s.video_codec = "mpeg4";
  s.audio_codec = "mp2";
  s.sample_rate = 48000;
  s.duration_s = 2.0;
  return s;
}

// The presentation time (not the decoding time) of the first picture from the `picture`-th on
// (1-based) that carries both times moves one hour ahead.
void MakeTimestampJumpTs(const std::string& path, int picture) {
  MediaSpec s = TsClip(path);
  // B-frames make decoding order differ from display order, so some pictures carry two different
  // times. When the times are equal the muxer writes just one, and HasBothTimes would reject the
  // picture.
  s.video_options = {{"bf", "2"}};
  Require(MakeMedia(s), fs::path(path).filename().string());
  std::vector<uint8_t> bytes = ReadBytes(path);
  const std::vector<size_t> headers = VideoPesHeaders(bytes);
  for (size_t k = static_cast<size_t>(picture - 1); k < headers.size(); ++k) {
    if (!HasBothTimes(bytes, headers[k])) continue;
    const size_t pts = headers[k] + 9;
    // Times tick at 90000 per second, so one hour adds 324000000.
    PutPesTimestamp(bytes, pts, GetPesTimestamp(bytes, pts) + int64_t{3600} * 90000);
    WriteBytes(path, bytes);
    return;
  }
  throw std::runtime_error(path + ": too few pictures");
}

// Moves the presentation and decoding times of every video picture from the `first`-th on
// (1-based) by `seconds`.
void ShiftTsPictures(std::vector<uint8_t>& bytes, int first, double seconds) {
  const int64_t shift = static_cast<int64_t>(seconds * 90000);
  const std::vector<size_t> headers = VideoPesHeaders(bytes);
  for (size_t k = static_cast<size_t>(first - 1); k < headers.size(); ++k) {
    const size_t pes = headers[k];
    // The presentation time sits at offset 9 and the decoding time at 14. A picture with just the
    // first is moved too, so the order of the pictures stays the same.
    if (bytes[pes + 7] & 0x80) PutPesTimestamp(bytes, pes + 9, GetPesTimestamp(bytes, pes + 9) + shift);
    if (HasBothTimes(bytes, pes)) PutPesTimestamp(bytes, pes + 14, GetPesTimestamp(bytes, pes + 14) + shift);
  }
}

void MakeVideoGapTs(const std::string& path) {
  Require(MakeMedia(TsClip(path)), "video_gap.ts");
  std::vector<uint8_t> bytes = ReadBytes(path);
  // Pictures from the 26th on move 270000 ticks later. The audio times stay, so sound continues
  // through the gap in the video.
  ShiftTsPictures(bytes, 26, 3.0);
  WriteBytes(path, bytes);
}

void MakeAudioAsVideoAvi(const std::string& path) {
  MediaSpec s;
  s.path = path;
  s.video_codec = "mpeg4";
  s.audio_codec = "pcm_u8";
  s.sample_rate = 11025;
  s.channels = 1;
  s.duration_s = 2.0;
  Require(MakeMedia(s), "audio_as_video.avi");
  std::vector<uint8_t> bytes = ReadBytes(path);
  const int64_t strh = AviStreamHeader(bytes, "auds");
  // Only the stream type changes; the format chunk that follows still describes 8-bit PCM sound.
  bytes[static_cast<size_t>(strh)] = 'v';
  bytes[static_cast<size_t>(strh) + 1] = 'i';
  bytes[static_cast<size_t>(strh) + 2] = 'd';
  bytes[static_cast<size_t>(strh) + 3] = 's';
  WriteBytes(path, bytes);
}

void MakeTwoVideosMkv(const std::string& path) {
  MediaSpec small;
  small.path = path + ".small.mkv";
  small.video_codec = "mpeg4";
  small.duration_s = 1.0;
  Require(MakeMedia(small), "two_videos.mkv");
  // The copy keeps codec and duration, so the two clips differ just in picture size and path.
  MediaSpec large = small;
  large.path = path + ".large.mkv";
  large.width = 1280;
  large.height = 720;
  Require(MakeMedia(large), "two_videos.mkv");
  // Inputs are added in this order, so the small video becomes the first stream.
  Require(MuxStreams({small.path, large.path}, path), "two_videos.mkv");
}

void MakeHugePictureAvi(const std::string& path) {
  MediaSpec s;
  s.path = path;
  s.video_codec = "rawvideo";
  s.pix_fmt = "bgr24";
  s.width = 64;
  s.height = 48;
  s.duration_s = 0.2;
  Require(MakeMedia(s), "huge_picture.avi");
  std::vector<uint8_t> bytes = ReadBytes(path);
  // Searching from the video's own stream header finds its format chunk and not one that comes
  // earlier in the file.
  const int64_t strf = FindBytes(bytes, "strf", AviStreamHeader(bytes, "vids"));
  if (strf < 0) throw std::runtime_error("huge_picture.avi: no stream format");
  // BITMAPINFOHEADER after the chunk header: biSize, biWidth, biHeight.
  PutLE32(bytes, strf + 8 + 4, 11024);
  // The header now claims 11024 x 11024, about 365 MB per bgr24 picture, while the stored frames
  // are still 64 x 48, or 9216 bytes.
  PutLE32(bytes, strf + 8 + 8, 11024);
  WriteBytes(path, bytes);
}

// An SVCD-shaped MPEG-2 program stream (480x576 at 25 fps + MP2) whose sequence headers claim
// 4095x3904 at 50 fps: the decoder makes pictures of the claimed size out of the real slices.
void MakeDamagedSizeMpg(const std::string& path) {
  MediaSpec s;
  s.path = path;
  s.format = "svcd";
  s.video_codec = "mpeg2video";
  s.width = 480;
  s.height = 576;
  s.video_bitrate = 2000000;
  s.audio_codec = "mp2";
  s.sample_rate = 44100;
  s.duration_s = 0.2;  // each picture of the claimed size takes a quarter of a second to decode
  Require(MakeMedia(s), "damaged_size.mpg");
  std::vector<uint8_t> bytes = ReadBytes(path);
  const std::string sequence("\x00\x00\x01\xB3", 4);
  int headers = 0;
  for (int64_t at = FindBytes(bytes, sequence); at >= 0; at = FindBytes(bytes, sequence, at + 4)) {
    // horizontal_size (12 bits), vertical_size (12 bits), aspect ratio code (4), frame rate code (4).
    const size_t f = static_cast<size_t>(at) + 4;
    if (f + 4 > bytes.size()) break;
    bytes[f] = 0xFF;
    bytes[f + 1] = 0xFF;  // 4095, then the top nibble of 3904 (0xF40)
    bytes[f + 2] = 0x40;
    bytes[f + 3] = static_cast<uint8_t>((bytes[f + 3] & 0xF0) | 6);  // 50 fps
    ++headers;
  }
  if (headers == 0) throw std::runtime_error("damaged_size.mpg: no sequence header");
  WriteBytes(path, bytes);
}

// An AVI of 10 MPEG-4 pictures 320x240 + 0.4 s of MP3 whose video rate pair reads `scale`/1:
// a picture every `scale` seconds (a slide show: 20 gives 0.05 fps, 200 s).
void MakeSlowRateAvi(const std::string& path, uint32_t scale) {
  MediaSpec s;
  s.path = path;
  s.video_codec = "mpeg4";
  s.audio_codec = "libmp3lame";
  s.duration_s = 0.4;
  Require(MakeMedia(s), fs::path(path).filename().string());
  std::vector<uint8_t> bytes = ReadBytes(path);
  const int64_t strh = AviStreamHeader(bytes, "vids");
  PutLE32(bytes, strh + 20, scale);
  PutLE32(bytes, strh + 24, 1);
  // The muxer counts the empty chunk of the encoder's delay as a picture, which the demuxer
  // skips: the headers count the pictures the stream holds (dwLength, dwTotalFrames), as a slide
  // show's writer does, and give its time per picture (dwMicroSecPerFrame).
  const int64_t index = FindBytes(bytes, "idx1");
  if (index < 0) throw std::runtime_error(fs::path(path).filename().string() + ": no index");
  uint32_t pictures = 0;
  const uint32_t entries = static_cast<uint32_t>(GetLE32(bytes, index + 4) / 16);
  for (uint32_t k = 0; k < entries; ++k) {
    const int64_t entry = index + 8 + 16 * static_cast<int64_t>(k);
    if (FindBytes(bytes, "00dc", entry) == entry && GetLE32(bytes, entry + 12) > 0) ++pictures;
  }
  PutLE32(bytes, strh + 32, pictures);
  const int64_t avih = FindBytes(bytes, "avih") + 8;
  PutLE32(bytes, avih, scale * 1000000);
  PutLE32(bytes, avih + 16, pictures);
  WriteBytes(path, bytes);
}

// The first `fraction` of a file's bytes, the rest lost (a copy broken off, a full card).
void CutFile(const std::string& path, double fraction) {
  std::vector<uint8_t> bytes = ReadBytes(path);
  bytes.resize(static_cast<size_t>(static_cast<double>(bytes.size()) * fraction));
  WriteBytes(path, bytes);
}

// A 12 s camera clip, small pictures: the container declares 12 s, the cut file holds less.
MediaSpec LongClip(const std::string& path, const std::string& video, const std::string& audio) {
  MediaSpec s;
  s.path = path;
  s.video_codec = video;
  s.audio_codec = audio;
  s.width = 160;
  s.height = 120;
  s.duration_s = 12.0;
  return s;
}

void MakeCutThirdAvi(const std::string& path) {
  Require(MakeMedia(LongClip(path, "mpeg4", "libmp3lame")), "cut_third.avi");
  CutFile(path, 1.0 / 3);
}

void MakeCutSixthMp4(const std::string& path) {
  MediaSpec s = LongClip(path, "libx264", "aac");
  s.muxer_options = {{"movflags", "faststart"}};  // the index first, as web and phone files have it
  Require(MakeMedia(s), "cut_sixth.mp4");
  CutFile(path, 1.0 / 6);
}

// Moves every presentation and decoding time of the audio packets (stream 0xC0) of an MPEG-2
// program stream by `seconds`, walking its packs, system headers and packets.
void ShiftPsAudio(std::vector<uint8_t>& bytes, double seconds) {
  const int64_t shift = static_cast<int64_t>(seconds * 90000);
  size_t at = 0;
  int moved = 0;
  while (at + 6 <= bytes.size()) {
    if (bytes[at] != 0 || bytes[at + 1] != 0 || bytes[at + 2] != 1) throw std::runtime_error("lost in the stream");
    const uint8_t id = bytes[at + 3];
    if (id == 0xB9) break;  // program end
    if (id == 0xBA) {       // pack header: 14 bytes and its stuffing
      if (at + 14 > bytes.size()) break;
      at += 14 + (bytes[at + 13] & 7);
      continue;
    }
    const size_t length = (static_cast<size_t>(bytes[at + 4]) << 8) | bytes[at + 5];
    if (id == 0xC0 && at + 19 <= bytes.size()) {
      const uint8_t flags = bytes[at + 7];
      if (flags & 0x80) PutPesTimestamp(bytes, at + 9, GetPesTimestamp(bytes, at + 9) + shift);
      if ((flags & 0xC0) == 0xC0) PutPesTimestamp(bytes, at + 14, GetPesTimestamp(bytes, at + 14) + shift);
      moved += (flags & 0x80) ? 1 : 0;
    }
    at += 6 + length;
  }
  if (moved == 0) throw std::runtime_error("no audio timestamp");
}

// A disc MPEG: MPEG-2 352x288 25 fps + MP2 48000 Hz in a DVD program stream.
MediaSpec DiscClip(const std::string& path, double duration_s) {
  MediaSpec s;
  s.path = path;
  s.format = "dvd";
  s.video_codec = "mpeg2video";
  s.audio_codec = "mp2";
  s.sample_rate = 48000;
  s.width = 352;
  s.height = 288;
  s.duration_s = duration_s;
  return s;
}

void MakeLateAudioMpg(const std::string& path) {
  Require(MakeMedia(DiscClip(path, 1.0)), "late_audio.mpg");
  std::vector<uint8_t> bytes = ReadBytes(path);
  ShiftPsAudio(bytes, 93.0);
  WriteBytes(path, bytes);
}

void MakeShortAudioMpg(const std::string& path) {
  MediaSpec s = DiscClip(path, 0.96);
  s.audio_end_s = 0.14;
  Require(MakeMedia(s), "short_audio.mpg");
}

// Two MP3 streams without any header (no Xing or ID3 tag) one after the other: 2 s at 32 kbit/s,
// then 2 s at 256 kbit/s, as a VBR encoder's quiet and busy passages give them. A length worked
// out from the first frame's bit rate says far more than the file holds.
void MakeVbrNoHeaderMp3(const std::string& path) {
  std::vector<uint8_t> joined;
  for (const int64_t rate : {32000, 256000}) {
    MediaSpec s;
    s.path = path + "." + std::to_string(rate) + ".mp3";
    s.audio_codec = "libmp3lame";
    s.audio_bitrate = rate;
    s.duration_s = 2.0;
    s.muxer_options = {{"write_xing", "0"}, {"id3v2_version", "0"}};
    Require(MakeMedia(s), "vbr_no_header.mp3");
    const std::vector<uint8_t> part = ReadBytes(s.path);
    joined.insert(joined.end(), part.begin(), part.end());
  }
  WriteBytes(path, joined);
}

void MakeEndlessLengthAvi(const std::string& path) {
  MediaSpec s;
  s.path = path;
  s.video_codec = "mpeg4";
  s.audio_codec = "libmp3lame";
  s.duration_s = 1.0;
  Require(MakeMedia(s), "endless_length.avi");
  std::vector<uint8_t> bytes = ReadBytes(path);
  // dwScale, dwRate, dwStart, then dwLength: the most frames a 32-bit count holds.
  PutLE32(bytes, AviStreamHeader(bytes, "vids") + 32, 0x7FFFFFFF);
  WriteBytes(path, bytes);
  CutFile(path, 0.5);  // no index: the header's count is all the demuxer has
}

// A fixture name and the function that makes it. `make` gets the final path and must leave the
// finished file there or throw.
struct HostileRecipe {
  const char* name;
  std::function<void(const std::string&)> make;
};

const std::vector<HostileRecipe>& HostileRecipes() {
  static const std::vector<HostileRecipe> recipes = {
      {"no_pixel_format.ts", MakeNoPixelFormatTs},
      {"tiny_rate.avi", MakeTinyRateAvi},
      {"timestamp_jump.ts", [](const std::string& p) { MakeTimestampJumpTs(p, 10); }},
      {"first_timestamp_jump.ts", [](const std::string& p) { MakeTimestampJumpTs(p, 1); }},
      {"audio_as_video.avi", MakeAudioAsVideoAvi},
      {"two_videos.mkv", MakeTwoVideosMkv},
      {"video_gap.ts", MakeVideoGapTs},
      {"huge_picture.avi", MakeHugePictureAvi},
      {"damaged_size.mpg", MakeDamagedSizeMpg},
      {"rate_0.05.avi", [](const std::string& p) { MakeSlowRateAvi(p, 20); }},
      {"rate_0.01.avi", [](const std::string& p) { MakeSlowRateAvi(p, 100); }},
      {"cut_third.avi", MakeCutThirdAvi},
      {"cut_sixth.mp4", MakeCutSixthMp4},
      {"late_audio.mpg", MakeLateAudioMpg},
      {"endless_length.avi", MakeEndlessLengthAvi},
      {"short_audio.mpg", MakeShortAudioMpg},
      {"vbr_no_header.mp3", MakeVbrNoHeaderMp3},
  };
  return recipes;
}

}  // namespace

const std::vector<std::string>& HostileFixtureNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& r : HostileRecipes()) out.emplace_back(r.name);
    return out;
  }();
  return names;
}

const std::string& HostileFixturePath(const std::string& name) {
  static std::mutex mutex;
  static std::map<std::string, std::string> made;
  // Held while the recipe runs, so a second thread asking for the same fixture waits for the
  // finished file instead of writing to the same path.
  std::lock_guard lock(mutex);
  if (auto it = made.find(name); it != made.end()) return it->second;
  for (const auto& recipe : HostileRecipes()) {
    if (name != recipe.name) continue;
    const std::string path = TempPath("hostile-" + name);
    recipe.make(path);
    // The path is stored after the recipe succeeds, so one that threw is tried again next time.
    // Map entries do not move on later inserts, so the returned reference stays valid.
    return made.emplace(name, path).first->second;
  }
  throw std::runtime_error("unknown hostile fixture " + name);
}

}  // namespace tessivane::testing
