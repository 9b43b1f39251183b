// The end summary of a `tessivane-cli convert` batch in text: one line per file on stdout, "Done",
// "Abort" or "Fail" with the output and what was done to it, or with the reason; the totals on
// stderr.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/BatchModel.h"

namespace tessivane::cli {

// The word of an outcome as the job list shows it: "Done", "Abort", "Fail" ("" for the others).
const char* OutcomeText(JobOutcome outcome);

// The job's line, without its newline: "Done  SOURCE -> OUTPUT (DETAILS)" for a written output,
// else "Fail  SOURCE: REASON".
std::string SummaryLine(const ConvertJob& job);

// The lines of all jobs on `out`, then "D done, F failed, A aborted of N files" on `err`.
void PrintTextSummary(const std::vector<ConvertJob>& jobs, std::FILE* out, std::FILE* err);

}  // namespace tessivane::cli
