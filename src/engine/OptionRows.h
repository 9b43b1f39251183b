// The option table's rows: one row binds an option name to how its value text is read (its kind)
// and to what it writes (a setting of TEngineSettings, a setter of the engine, or a handler for an
// option that does more than store a value). SetOption, the option records of the component and
// the target presets all go through these rows, so a new option is one row (OptionTable.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "engine/EngineSettings.h"

namespace tessivane {

class TCustomFFmpeg;

// How a value text is read before it reaches the row's setting.
enum class TValueKind {
  None,      // no value: a flag (set to 1), a do-nothing option or an action
  Integer,   // 32-bit, decimal or hexadecimal ("0x", "$"); a bad text raises the conversion error
  Int64,     // the same, 64-bit
  Decimal,   // the process's decimal number (strtod); a bad text raises the conversion error
  Duration,  // the libraries' time text read as a duration, in microseconds
  Date,      // the libraries' time text read as a date, in whole seconds since 1970
  Text,      // taken as it is
};

// What a row writes. A typed value reaches the setting or setter as the kind reads it.
using TOptionTarget = std::variant<int TEngineSettings::*,       // None (1), Integer
                                   uint8_t TEngineSettings::*,   // None (1)
                                   float TEngineSettings::*,     // Decimal
                                   int64_t TEngineSettings::*,   // Duration, Date
                                   uint64_t TEngineSettings::*,  // Int64
                                   std::string TEngineSettings::*,             // Text
                                   int& (*)(TEngineSettings&),                 // Integer: an element of a table
                                   void (TCustomFFmpeg::*)(int),               // Integer, with its checks
                                   void (TCustomFFmpeg::*)(int64_t),           // Duration
                                   void (TCustomFFmpeg::*)(double),            // Decimal, with its checks
                                   void (TCustomFFmpeg::*)(const std::string&),  // Text, with its checks
                                   // anything else: the option's name and its text as given
                                   void (*)(TCustomFFmpeg&, const std::string& name, const std::string& value)>;

struct TOptionRow {
  const char* Name;
  TValueKind Kind;
  TOptionTarget Target;
  // Text settings only: an empty value leaves the setting as it is.
  bool KeepOnEmpty = false;
  // False for the steps that only the option records and the target presets take (the format of
  // one side, the header's year and track): SetOption passes them by, so those names stay what
  // they were for it (the libraries' options).
  bool ByName = true;
};

// A value as its row's kind reads it.
struct TOptionValue {
  int64_t Number = 0;  // None (1), Integer, Int64, Duration (us), Date (s)
  double Decimal = 0;  // Decimal
  std::string Text;    // the text as given (Text, and the handlers)
};

}  // namespace tessivane
