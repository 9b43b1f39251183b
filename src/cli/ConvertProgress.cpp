/*
 * Ties a batch's model to the one display its mode selects: the constructor registers the display
 * as the model's listener, and the destructor takes it off again.
 */
#include "cli/ConvertProgress.h"

#include <thread>

#include "cli/JsonEvents.h"
#include "cli/ProgressLines.h"

namespace tessivane::cli {
namespace {

std::unique_ptr<BatchDisplay> DisplayFor(DisplayMode mode, const BatchModel& model, std::FILE* out, std::FILE* err) {
  switch (mode) {
    case DisplayMode::kJson:
      return std::make_unique<JsonEvents>(model, out);
    case DisplayMode::kPlain:
      return std::make_unique<PlainLines>(model, out, err);
    case DisplayMode::kTerminal:
      break;
  }
  return std::make_unique<TerminalBlock>(model, out, err);
}

}  // namespace

ConvertBatch::ConvertBatch(std::vector<ConvertJob> jobs, DisplayMode mode, std::FILE* out, std::FILE* err)
    : model_(std::move(jobs)), display_(DisplayFor(mode, model_, out, err)) {
  model_.SetListener(display_.get());
}

// Runs before the members are destroyed, so the model never points to a display already gone.
ConvertBatch::~ConvertBatch() { model_.SetListener(nullptr); }

void ConvertBatch::BatchStarted(int lanes, int cores) {
  // A core count of 0 or less falls back to the hardware's thread count, itself 0 when unknown.
  model_.BatchStarted(lanes, cores > 0 ? cores : static_cast<int>(std::thread::hardware_concurrency()), Clock::now());
}

}  // namespace tessivane::cli
