/*
 * Asks the built command-line program for its formats and job options by running it through the
 * shell, then picks the answers out of its JSON by plain text search, relying on one entry or pair
 * a line. A nonzero exit status is recorded as a test failure, yet the caller still gets whatever
 * could be read. Two fixed tables turn encoder names and file extensions into the names expected
 * when a converted file is read back.
 */
#include "FormatQueries.h"

#include <gtest/gtest.h>

#include <sstream>

#include "CliProcess.h"

namespace tessivane::testing {

namespace {
std::string Cli() { return TESSIVANE_CLI_PATH; }
}  // namespace

std::vector<std::string> OfferedFormats() {
  const auto run = RunShell(ShellQuote(Cli()) + " formats --json");
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> names;
  // One entry a line: {"name": "...", "output_type": "...", "offered": true}
  const std::string key = "{\"name\": \"";
  // Searching on from at + 1 finds the next entry, since the key cannot match again at the same
  // place.
  for (std::size_t at = run.out.find(key); at != std::string::npos; at = run.out.find(key, at + 1)) {
    const std::size_t begin = at + key.size();
    const std::size_t end = run.out.find('"', begin);
    const std::size_t line_end = run.out.find('\n', begin);
    if (end == std::string::npos) break;
    // The search for the flag stops at the line's end, so an entry that is not offered cannot
    // borrow the flag of the next one. On a last line without a newline, substr clamps the huge
    // length to the end of the text.
    if (run.out.substr(end, line_end - end).find("\"offered\": true") != std::string::npos) {
      names.push_back(run.out.substr(begin, end - begin));
    }
  }
  return names;
}

std::map<std::string, std::string> JobOptions(const std::string& format, const std::vector<std::string>& sets) {
  std::string command = ShellQuote(Cli()) + " options -f " + ShellQuote(format) + " --json";
  for (const auto& s : sets) command += " --set " + ShellQuote(s);
  const auto run = RunShell(command);
  EXPECT_EQ(run.status, 0) << command;
  std::map<std::string, std::string> options;
  const auto at = run.out.find("\"options\"");
  // Without an options object the map comes back empty.
  if (at == std::string::npos) return options;
  // One `"Key": value` pair a line up to the closing brace.
  std::istringstream lines(run.out.substr(at + 9));
  for (std::string line; std::getline(lines, line) && line.find('}') == std::string::npos;) {
    // The colon and space after the closing quote mark the end of the key. The rest of the line
    // that opens the object has no quote and is skipped below.
    const std::size_t open = line.find('"'), close = line.find("\": ", open + 1);
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string value = line.substr(close + 3);
    // The comma goes first, so that a string's closing quote is last when the quotes are cut:
    // "mpeg4", becomes mpeg4, and 1200000, becomes 1200000.
    if (!value.empty() && value.back() == ',') value.pop_back();
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    options[line.substr(open + 1, close - open - 1)] = value;
  }
  return options;
}

std::string CodecOfEncoder(const std::string& encoder) {
  static const std::map<std::string, std::string> names = {
      {"libfaac", "aac"},   {"aac", "aac"},      {"libamr_nb", "amr_nb"},   {"libmp3lame", "mp3"},
      {"libxvid", "mpeg4"}, {"libx264", "h264"}, {"mpeg4", "mpeg4"},        {"h263", "h263"},
      {"wmv2", "wmv2"},     {"wmav2", "wmav2"},  {"pcm_s16le", "pcm_s16le"}};
  const auto it = names.find(encoder);
  // An unlisted encoder gives a text that matches no codec name, so a comparison fails with the
  // encoder named in its message.
  return it == names.end() ? "unknown encoder " + encoder : it->second;
}

std::string DemuxerOfExtension(const std::string& ext) {
  // Keys carry the leading dot and match by exact case. The first five share one demuxer, whose
  // name in FFmpeg is the whole comma-separated list.
  static const std::map<std::string, std::string> names = {{".mp4", "mov,mp4,m4a,3gp,3g2,mj2"},
                                                           {".m4a", "mov,mp4,m4a,3gp,3g2,mj2"},
                                                           {".mov", "mov,mp4,m4a,3gp,3g2,mj2"},
                                                           {".3gp", "mov,mp4,m4a,3gp,3g2,mj2"},
                                                           {".3g2", "mov,mp4,m4a,3gp,3g2,mj2"},
                                                           {".avi", "avi"},
                                                           {".wmv", "asf"},
                                                           {".aac", "aac"},
                                                           {".mp3", "mp3"},
                                                           {".wav", "wav"}};
  const auto it = names.find(ext);
  return it == names.end() ? "unknown extension " + ext : it->second;
}

}  // namespace tessivane::testing
