// The two-pass statistics files of a run.
#include <cstring>
#include <mutex>

#include "engine/CustomFFmpeg.h"
#include "engine/StreamSetup.h"
#include "engine/TranscodeRun.h"
#include "engine/TranscodeSupport.h"
#include "medialib/CodecLock.h"
#include "probe/MediaChecks.h"

namespace tessivane {

using run::kMicroseconds;

// The two-pass statistics file of an output stream: written by the first pass, read back into
// the encoder by the second (passlogfile, "ffmpeg2pass" by default, and the stream's index).
TStatus TTranscodeRun::OpenPassStatistics(TOutputStreamState& ost) {
  AVCodecContext* enc = ost.Encoder;
  if (enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)) {
    int index = 0;
    for (size_t j = 0; j < OutputStreamTable.size(); ++j)
      if (OutputStreamTable[j].get() == &ost) index = static_cast<int>(j);
    std::string name =
        (Settings.passlogfile.empty() ? std::string("ffmpeg2pass") : Settings.passlogfile) + "-" + std::to_string(index) + ".log";
    if (name.size() > 1023) name.resize(1023);
    if (enc->flags & AV_CODEC_FLAG_PASS1) {
      std::FILE* file = std::fopen(name.c_str(), "w");
      if (!file) return TStatus::Refused("creat file fail: " + name);
      ost.LogFile.reset(file);
    } else {
      CFilePtr file(std::fopen(name.c_str(), "r"));
      if (!file) return TStatus::Refused("creat open fail: " + name);
      std::fseek(file.get(), 0, SEEK_END);
      const long size = std::ftell(file.get());
      std::fseek(file.get(), 0, SEEK_SET);
      char* text = size >= 0 ? static_cast<char*>(ff::av_malloc(static_cast<size_t>(size) + 1)) : nullptr;
      if (!text) return TStatus::Refused("Could not allocate log buffer");
      const size_t got = std::fread(text, 1, static_cast<size_t>(size), file.get());
      text[got] = 0;
      ff::av_freep(&enc->stats_in);
      enc->stats_in = text;
    }
  }
  return {};
}

}  // namespace tessivane
