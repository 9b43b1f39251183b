// What an HDR picture is and how it becomes an SDR one: the transfers of HDR video, the light a
// stream's metadata says its pictures reach, and the chain of libavfilter filters (zscale and
// tonemap) that maps PQ or HLG pictures onto BT.709. The engine converts with that chain; the
// comparison of an output with its source scores against what the same chain makes of the source.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "medialib/MediaLib.h"

namespace tessivane {

// True for the transfers of HDR video: SMPTE ST 2084 (PQ) and ARIB STD-B67 (HLG).
bool IsHdrTransfer(AVColorTransferCharacteristic transfer);

// The HDR description of a source: its mastering display and content light levels, where its
// stream declares them.
struct THdrMetadata {
  std::optional<AVMasteringDisplayMetadata> Mastering;
  std::optional<AVContentLightMetadata> Light;
};
THdrMetadata StreamHdrMetadata(const AVStream* stream);

// The brightest light (cd/m2) pictures described by `metadata` of `transfer` reach: the content's
// MaxCLL, else the mastering display's peak, else the transfer's own (10000 for PQ, 1000 for
// HLG).
double HdrPeakNits(const THdrMetadata& metadata, AVColorTransferCharacteristic transfer);

// One filter of a chain: its name and its options, set by name (no escaping of the values).
struct TFilterStep {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Options;
};

// The tone mapping of pictures of `transfer` (PQ or HLG), `primaries`, `matrix` and `range`
// (unspecified primaries and matrix taken as BT.2020's) whose light reaches `peakNits`, into
// BT.709, limited range, 8-bit 4:2:0: to linear light, BT.709 primaries, Hable's curve with the
// colours of the brightest parts taken towards white, the BT.709 transfer.
std::vector<TFilterStep> ToneMapChain(AVColorTransferCharacteristic transfer, AVColorPrimaries primaries,
                                      AVColorSpace matrix, AVColorRange range, double peakNits);

// A chain as a libavfilter graph description ("zscale=transferin=smpte2084:...,format=...").
std::string FilterChainText(const std::vector<TFilterStep>& steps);

// Whether a video stream's pictures are tagged PQ or HLG (a damaged tag counts as none).
bool StreamIsHdr(const AVStream* stream);

// The tone mapping of an HDR video stream's pictures as a graph description, from the stream's
// tags and light levels as the engine reads them: "" for a stream that is not HDR.
std::string StreamToneMapText(const AVStream* stream);

}  // namespace tessivane
