/*
 * Prints the program's own version, then loads the FFmpeg libraries and asks each one for its
 * version, so the numbers describe what was loaded at run time.
 */
#include <cstdio>

#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "medialib/MediaLib.h"

namespace tessivane::cli {

int RunVersion(const Args& args) {
  if (HasHelp(args)) {
    std::printf("Usage: tessivane-cli version\nPrints the program's version and the versions of the FFmpeg libraries it loads.\n");
    return 0;
  }
  std::printf("tessivane-cli 4.0\n");
  // Loading must precede the version calls below; on failure the program's version is already
  // printed and the exit code is 2.
  if (!LoadLibrariesForCli()) return 2;
  // Unpacks major, minor and micro from one integer: 0x3C1F66 gives "60.31.102".
  auto v = [](unsigned x) { return std::to_string(x >> 16) + "." + std::to_string((x >> 8) & 0xff) + "." + std::to_string(x & 0xff); };
  std::printf("libavcodec %s\nlibavformat %s\nlibavutil %s\nlibswscale %s\nlibswresample %s\n", v(ff::avcodec_version()).c_str(),
              v(ff::avformat_version()).c_str(), v(ff::avutil_version()).c_str(), v(ff::swscale_version()).c_str(),
              v(ff::swresample_version()).c_str());
  // Optional: only compare needs it.
  if (tessivane::medialib::AVFilterLoaded())
    std::printf("libavfilter %s\n", v(ff::avfilter_version()).c_str());
  else
    std::printf("libavfilter not loaded (compare is unavailable)\n");
  return 0;
}

}  // namespace tessivane::cli
