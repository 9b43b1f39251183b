// The libraries' text for an error code, for the fixture code's messages.
#pragma once

#include <string>

#include "medialib/MediaLib.h"

namespace tessivane::testing::detail {

inline std::string ErrorString(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  ff::av_strerror(code, buf, sizeof buf);
  return buf;
}

}  // namespace tessivane::testing::detail
