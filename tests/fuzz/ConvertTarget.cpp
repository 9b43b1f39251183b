// libFuzzer target: a short conversion of one input held in memory. The first byte picks one of
// the output set-ups below (the formats' usual encoders, as the presets ask for them); the rest is
// the input. The engine opens it, sets the run up, converts the first few hundred packets and
// writes the trailer into a scratch file on a memory file system.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "engine/CustomFFmpeg.h"

namespace {

using Options = std::vector<std::pair<std::string, std::string>>;

struct OutputSetup {
  const char* extension;
  Options options;
};

const std::vector<OutputSetup>& Setups() {
  static const std::vector<OutputSetup> setups = {
      {"mp4",
       {{"vcodec", "mpeg4"}, {"s", "480x320"}, {"b", "1200000"}, {"acodec", "libfaac"}, {"ab", "80000"},
        {"ar", "44100"}, {"ac", "2"}}},
      {"avi", {{"vcodec", "libxvid"}, {"b", "1200000"}, {"acodec", "libmp3lame"}, {"ar", "48000"}, {"ac", "2"}}},
      {"mp3", {{"acodec", "libmp3lame"}, {"ab", "128000"}, {"ar", "44100"}, {"ac", "2"}}},
      {"3gp", {{"vcodec", "h263"}, {"s", "176x144"}, {"acodec", "libamr_nb"}, {"ar", "8000"}, {"ac", "1"}}},
      {"wmv", {{"vcodec", "wmv2"}, {"acodec", "wmav2"}, {"ar", "44100"}, {"ac", "2"}}},
  };
  return setups;
}

// The packets a run may read before it is stopped the normal way (trailer written).
constexpr int kMaxPasses = 300;

class ShortRun : public tessivane::TCustomFFmpeg {
 public:
  ShortRun() { TaskControl = &stop_; }
  void PausePoint() override {
    if (++passes_ >= kMaxPasses) stop_.Stop = true;
    TCustomFFmpeg::PausePoint();
  }

 private:
  tessivane::TStopFlag stop_;
  int passes_ = 0;
};

tessivane::fuzz::MemoryFile& Input() {
  static tessivane::fuzz::MemoryFile file("fuzz-convert-input");
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tessivane::fuzz::InitLibraries();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const OutputSetup& setup = Setups()[data[0] % Setups().size()];
  Input().Hold(data + 1, size - 1);
  const std::string output = tessivane::fuzz::ScratchDir() + "/out." + setup.extension;
  ShortRun engine;
  engine.ResetForTask();
  try {
    if (engine.OpenInputFile(Input().Path())) {
      for (const auto& [name, value] : setup.options) engine.SetOption(name, value);
      if (engine.OpenOutputFile(output)) engine.Transcode();
    }
  } catch (const tessivane::FFMpegException&) {
    // A refusal with its message is a good outcome.
  }
  engine.CloseOpenCodecs();
  engine.FreeResources();
  return 0;
}
