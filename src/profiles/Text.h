// Two text rules the profiles and their front ends share (ASCII, byte by byte, as the lists and
// patterns they read are ASCII).
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace tessivane::profiles {

// `text` without the white space at either end.
inline std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// `text` with every upper-case letter lowered.
inline std::string Lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace tessivane::profiles
