/*
 * Adds plain words to a failure text, judged first by how the text ends and then by the file's
 * size on disk.
 */
#include "probe/ReasonWords.h"

#include <filesystem>
#include <system_error>

namespace tessivane {

std::string PlainReasonWords(const std::string& file, const std::string& reason) {
  // The open of a file whose bytes no demuxer recognises (AVERROR_INVALIDDATA, OpenErrorText).
  constexpr const char* kUnknownFormat = ": Unknown format";
  const std::string tail = kUnknownFormat;
  if (reason.size() >= tail.size() && reason.compare(reason.size() - tail.size(), tail.size(), tail) == 0)
    return "not a video or audio file";
  // The error_code overloads report a missing or unreadable file without throwing.
  std::error_code ec;
  if (!file.empty() && std::filesystem::is_regular_file(file, ec) && std::filesystem::file_size(file, ec) == 0 && !ec)
    return "the file is empty";
  return {};
}

std::string ReasonAfterFileName(const std::string& file, const std::string& reason) {
  std::string text = reason;
  const std::string prefix = file + ": ";
  if (!file.empty() && text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
  // Gets the uncut reason on purpose: once "clip.avi: " is erased, "Unknown format" no longer ends
  // in ": Unknown format" and would not be recognised.
  const std::string words = PlainReasonWords(file, reason);
  if (!words.empty()) text += (text.empty() ? "" : " ") + ("(" + words + ")");
  return text;
}

}  // namespace tessivane
