// The production TJobEngine: the engine component with its probe, and a dispatcher on the Qt
// event loop for the component's delayed starts.
#pragma once

#include <memory>

#include "workspace/JobEngine.h"

namespace tessivane::workspace {

std::unique_ptr<TJobEngine> MakeComponentJobEngine();

}  // namespace tessivane::workspace
