// The input files of a list of files and folders, as the add-files dialog's "All Supported Files"
// entry and its entry of the other media kinds define them. The window's drop and command-line intake and tessivane-cli convert both
// use it. Plain C++: no Qt, no FFmpeg.
#pragma once

#include <string>
#include <vector>

namespace tessivane::profiles {

// The lower-case extensions (".avi", ".mp4" ...) of the add-files dialog's "All Supported Files"
// entry, blanks around the patterns removed, followed by those of MoreInputFilter() (".mkv" ...).
std::vector<std::string> SupportedInputExtensions();

// The job list: each input that is a folder is walked recursively for files whose extension (any
// case) is one of SupportedInputExtensions(), in sorted path order; any other input is taken as
// given, so a missing or unreadable file becomes a failing job with its reason. A file met twice
// (the same path, another path to it, a hard link) is listed once, and each path skipped for it
// is reported in `warnings`, as are folders that cannot be read.
std::vector<std::string> CollectInputFiles(const std::vector<std::string>& inputs, std::vector<std::string>& warnings);

}  // namespace tessivane::profiles
