#include "engine/HookRanges.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>

namespace tessivane {

namespace {

std::string_view Trim(std::string_view text) {
  // Blanks and every control character, as the option texts are trimmed.
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Milliseconds -> microseconds; text that is not a whole number counts as -1 ms. Times too large
// for microseconds saturate.
int64_t BoundUs(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t ms = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) ms = -1;
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 1000;
  return std::clamp(ms, -kLimit, kLimit) * 1000;
}

}  // namespace

std::vector<THookRange> ParseHookRanges(const std::string& text) {
  std::string_view rest = Trim(text);
  std::vector<THookRange> ranges;
  ranges.reserve(static_cast<size_t>(std::count(rest.begin(), rest.end(), ',')) + 1);
  while (true) {
    const size_t comma = rest.find(',');
    const std::string_view part = Trim(rest.substr(0, comma));
    const size_t dash = part.find('-');
    const std::string_view start = part.substr(0, dash);
    const std::string_view end = dash == std::string_view::npos ? std::string_view() : part.substr(dash + 1);
    const THookRange range{BoundUs(start), BoundUs(end)};
    if (range.EndUs >= range.StartUs && range.EndUs >= 0) ranges.push_back(range);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const THookRange& a, const THookRange& b) { return a.EndUs < b.EndUs; });
  return ranges;
}

void SetHookRanges(TCustomFFmpeg& engine, const std::string& text) {
  // Each run searches the ranges from the first (the index is the run's, THookState).
  engine.HookRanges = ParseHookRanges(text);
}

}  // namespace tessivane
