/*
 * Reads a converted file back for the preset tests, in two ways that share no state. LookAt goes
 * through FFmpeg's demuxer for the codec parameters of one stream, while TopBox walks the raw
 * bytes and so needs no demuxer. A failed open leaves `found` false and an unmet box gives -1, so
 * tests assert on those before comparing the rest.
 */
#include "PresetOutputs.h"

#include "CliProcess.h"
#include "medialib/MediaLib.h"
#include "probe/AVProbe.h"

namespace tessivane::testing {

StreamLook LookAt(const std::string& path, AVMediaType kind) {
  StreamLook look;
  AVFormatContext* fc = nullptr;
  if (ff::avformat_open_input(&fc, path.c_str(), nullptr, nullptr) < 0) return look;
  ff::avformat_find_stream_info(fc, nullptr);
  for (unsigned i = 0; i < fc->nb_streams; ++i) {
    const AVCodecParameters* par = fc->streams[i]->codecpar;
    // Cover art is stored as a video stream and would otherwise pass for the picture of an audio
    // file.
    if (par->codec_type != kind || (fc->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
    look.found = true;
    look.codec = ff::avcodec_get_name(par->codec_id);
    look.profile = par->profile;
    if (kind == AVMEDIA_TYPE_VIDEO) {
      if (const AVPixFmtDescriptor* d = ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(par->format)))
        look.bits = d->comp[0].depth;
    }
    char tag[5] = {0};
    for (int b = 0; b < 4; ++b) tag[b] = static_cast<char>((par->codec_tag >> (8 * b)) & 0xFF);
    look.tag = par->codec_tag ? tag : "";
    look.width = par->width;
    look.height = par->height;
    look.sar = par->sample_aspect_ratio;
    look.rotation = StreamRotation(fc->streams[i]);
    break;
  }
  ff::avformat_close_input(&fc);
  return look;
}

int64_t TopBox(const std::string& path, const char* type) {
  const std::string bytes = ReadTextFile(path);
  std::size_t at = 0;
  while (at + 8 <= bytes.size()) {
    uint64_t size = (uint64_t(uint8_t(bytes[at])) << 24) | (uint64_t(uint8_t(bytes[at + 1])) << 16) |
                    (uint64_t(uint8_t(bytes[at + 2])) << 8) | uint64_t(uint8_t(bytes[at + 3]));
    // The type is compared before the size is judged, so a last box with size 0 (to the end of the
    // file) is still found.
    if (bytes.compare(at + 4, 4, type) == 0) return static_cast<int64_t>(at);
    if (size == 1 && at + 16 <= bytes.size()) {
      size = 0;
      for (int b = 0; b < 8; ++b) size = (size << 8) | uint8_t(bytes[at + 8 + b]);
    }
    if (size < 8) break;
    at += size;
  }
  return -1;
}

}  // namespace tessivane::testing
