#include "profiles/JobRules.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "profiles/Text.h"

namespace tessivane::profiles {
namespace {

namespace fs = std::filesystem;

constexpr std::array<int, kVolumePositions> kVolumeValues = {1, 50, 100, 150, 200, 255, 300, 350, 400, 450, 600};

// Position of the dot that starts the extension of the file name in `path`, or npos.
std::string::size_type ExtensionDot(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const auto name_start = slash == std::string::npos ? 0 : slash + 1;
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || dot <= name_start) return std::string::npos;
  return dot;
}

std::string FileNameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// True when `a` and `b` name the same file: equal once made absolute and normalised, or the same
// file on disk (hard links, symbolic links, "..").
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  const auto abs_a = fs::absolute(a, ec).lexically_normal();
  const auto abs_b = fs::absolute(b, ec).lexically_normal();
  if (!ec && abs_a == abs_b) return true;
  ec.clear();
  const bool same = fs::equivalent(a, b, ec);
  return !ec && same;
}

// A decimal number covering the whole of `s` (blanks around it allowed), finite.
std::optional<double> ParseNumber(std::string_view s) {
  s = Trim(s);
  if (s.empty()) return std::nullopt;
  if (s.front() == '+') s.remove_prefix(1);
  double value = 0;
  const auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (err != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

bool PathExistsOnDisk(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

std::string OutputExtension(std::string_view output_type) {
  std::string ext = ".";
  for (const char c : output_type) ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::string ReplaceExtension(const std::string& path, const std::string& extension) {
  const auto dot = ExtensionDot(path);
  return (dot == std::string::npos ? path : path.substr(0, dot)) + extension;
}

std::string MakeUniqueOutputName(const std::string& path, const std::string& extension, const PathTakenFn& taken) {
  const auto dot = ExtensionDot(path);
  const std::string base = dot == std::string::npos ? path : path.substr(0, dot);
  std::string candidate = base + extension;
  for (unsigned long n = 1; taken(candidate); ++n) candidate = base + "-" + std::to_string(n) + extension;
  return candidate;
}

std::string MakeJobOutputPath(const std::string& source, const std::string& output_folder, const std::string& extension,
                              bool overwrite, const PathTakenFn& taken) {
  std::string folder = output_folder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  const std::string target = folder + FileNameOf(source);
  // The source always counts as taken, so neither branch can hand it back.
  const PathTakenFn taken_or_source = [&](const std::string& p) { return taken(p) || SameFile(p, source); };
  if (overwrite) {
    const std::string replaced = ReplaceExtension(target, extension);
    if (!SameFile(replaced, source)) return replaced;
  }
  return MakeUniqueOutputName(target, extension, taken_or_source);
}

std::string VolumeLabel(int position) {
  if (position < 0 || position >= kVolumePositions) return {};
  return std::to_string(position * 20) + "%";
}

std::optional<int> VolumeValueForPosition(int position) {
  if (position < 0 || position >= kVolumePositions) return std::nullopt;
  return kVolumeValues[static_cast<std::size_t>(position)];
}

std::optional<int> VolumeValueForPercent(int percent) {
  if (percent < 0 || percent % 20 != 0) return std::nullopt;
  return VolumeValueForPosition(percent / 20);
}

namespace {

// "Original": the ratio of the picture size rounded to four decimals, halves to even (the default
// rounding mode), as the shortest text that reads back as the same number.
std::string OriginalAspectText(double width, double height) {
  if (height == 0) return kFallbackAspectRatio;
  const double ratio = std::nearbyint(width / height * 10000.0) / 10000.0;
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", ratio);
  return text;
}

}  // namespace

std::string AspectRatioText(AspectChoice choice, std::string_view video_size_cell) {
  if (choice == AspectChoice::kStandard) return "4:3";
  if (choice == AspectChoice::kWide) return "16:9";
  // "Original": the ratio of the row's picture size.
  std::string_view cell = Trim(video_size_cell);
  if (cell.empty()) cell = "640x480";
  const auto x = cell.find('x');
  if (x == std::string_view::npos) return kFallbackAspectRatio;
  const auto width = ParseNumber(cell.substr(0, x));
  const auto height = ParseNumber(cell.substr(x + 1));
  if (!width || !height) return kFallbackAspectRatio;
  return OriginalAspectText(*width, *height);
}

std::string AspectRatioText(AspectChoice choice, int width, int height) {
  if (choice == AspectChoice::kStandard) return "4:3";
  if (choice == AspectChoice::kWide) return "16:9";
  if (width < 0 || height < 0) return OriginalAspectText(640, 480);
  return OriginalAspectText(width, height);
}

}  // namespace tessivane::profiles
