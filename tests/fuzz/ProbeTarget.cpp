// libFuzzer target: the media probe and the job list row on one input held in memory.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "probe/AVProbe.h"
#include "probe/JobCells.h"

namespace {

tessivane::fuzz::MemoryFile& Input() {
  static tessivane::fuzz::MemoryFile file("fuzz-probe-input");
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tessivane::fuzz::InitLibraries();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input().Hold(data, size);
  tessivane::TAVProbe probe;
  const tessivane::JobCells cells = tessivane::ProbeJobCells(probe, Input().Path());
  if (cells.ok) {
    tessivane::TAVFormatInfo format;
    probe.GetFormatInfo(format);
    for (int i = 0; i < probe.StreamCount(); ++i) {
      tessivane::TAVVideoInfo video;
      probe.GetVideoInfo(i, video);
    }
  }
  return 0;
}
