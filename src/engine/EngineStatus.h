// The one error channel of the engine.
//
// Inside the engine a step that can be refused returns a TStatus (or a TResult<T>: its value or
// its refusal), which carries the message of the refusal. Exceptions are raised only where the
// engine meets its callers: the option handlers (a refused option), OpenInputFile and
// OpenOutputFile (which report a refusal by their result and LastErrorText, and raise only what
// the status marks as invalid input), the stream steps of the "new..." options, and the run
// (Transcode, which raises every refusal as FFMpegException). The messages are the same texts
// wherever they surface.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace tessivane {

// The engine's one exception class.
class FFMpegException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class [[nodiscard]] TStatus {
 public:
  // Success.
  TStatus() = default;
  // A refusal with its message (reported by result where the boundary has a result).
  static TStatus Refused(std::string message) { return TStatus(kRefused, std::move(message)); }
  // A refusal that every boundary raises, also one that otherwise reports by result.
  static TStatus Invalid(std::string message) { return TStatus(kInvalid, std::move(message)); }

  bool Ok() const { return kind_ == kOk; }
  explicit operator bool() const { return Ok(); }
  bool IsInvalid() const { return kind_ == kInvalid; }
  const std::string& Message() const { return message_; }
  // The same refusal with `prefix` before its message (success stays success).
  TStatus Prefixed(const std::string& prefix) const { return Ok() ? TStatus() : TStatus(kind_, prefix + message_); }
  // At a boundary that raises: FFMpegException with the message, when this is a refusal.
  void RaiseIfRefused() const {
    if (!Ok()) throw FFMpegException(message_);
  }

 private:
  enum TKind : unsigned char { kOk, kRefused, kInvalid };
  TStatus(TKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  TKind kind_ = kOk;
  std::string message_;
};

// A value, or the refusal that stands in its place.
template <class T>
class [[nodiscard]] TResult {
 public:
  TResult(T value) : value_(std::move(value)) {}             // NOLINT: a value is a result
  TResult(TStatus refusal) : status_(std::move(refusal)) {}  // NOLINT: so is a refusal
  explicit operator bool() const { return status_.Ok(); }
  const T& operator*() const { return value_; }
  T& operator*() { return value_; }
  const TStatus& Status() const { return status_; }

 private:
  T value_{};
  TStatus status_;
};

}  // namespace tessivane

// Returns the status of `expression` from the calling function when it is a refusal.
#define TESSIVANE_TRY(expression)                                                          \
  do {                                                                                     \
    if (::tessivane::TStatus try_status_ = (expression); !try_status_) return try_status_; \
  } while (false)
