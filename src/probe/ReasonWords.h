// Reasons of a failed file as people read them: the engine's text names the file and speaks the
// libraries' language ("clip.avi: Unknown format"); a line that shows the file already drops the
// name, and a file that is no media gets plain words after the engine's own text. Plain C++.
#pragma once

#include <string>

namespace tessivane {

// Plain words for a reason about `file`, or "" when there are none to add: "not a video or audio
// file" where the libraries found no format in it, "the file is empty" for a file without a byte.
std::string PlainReasonWords(const std::string& file, const std::string& reason);

// `reason` as it reads after the file's name: without the "FILE: " it starts with, followed by
// the plain words in parentheses ("Unknown format (not a video or audio file)").
std::string ReasonAfterFileName(const std::string& file, const std::string& reason);

}  // namespace tessivane
