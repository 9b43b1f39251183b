// What the real tessivane-cli reports about its output formats, and the names a converted file
// reads back with: shared by the tests that convert into every offered format.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tessivane::testing {

// The offered format names, in list order, from `formats --json`.
std::vector<std::string> OfferedFormats();

// The job options `options -f FORMAT --json [--set ...]` reports, as raw JSON values (strings
// without their quotes).
std::map<std::string, std::string> JobOptions(const std::string& format, const std::vector<std::string>& sets = {});

// The codec a stream written by encoder `encoder` reads back as.
std::string CodecOfEncoder(const std::string& encoder);

// The demuxer that reads a file with this extension.
std::string DemuxerOfExtension(const std::string& ext);

}  // namespace tessivane::testing
