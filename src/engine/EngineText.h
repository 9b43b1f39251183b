// Text helpers shared by the engine's option, input and output code.
#pragma once

#include <cstdint>
#include <string>

namespace tessivane {

// printf-style formatting into a std::string.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Without leading and trailing blanks and control characters.
std::string TrimText(const std::string& text);

// Option value conversions. A text that is not a number raises std::invalid_argument with the
// runtime's conversion message ("'x' is not a valid integer value").
int ParseIntegerOption(const std::string& text);
int64_t ParseInt64Option(const std::string& text);
double ParseDecimalOption(const std::string& text);

}  // namespace tessivane
