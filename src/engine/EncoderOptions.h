// Private options of the encoders and muxers (libx264's "crf" and "preset", libx265's
// "x265-params", the MP4 muxer's "movflags", ...), given by name like any other option. A name
// neither the engine's table nor the libraries' common option contexts know is taken when some
// encoder's or muxer's private class has it; each encoder and muxer opened later gets the taken
// options its own class knows, as the options dictionary of avcodec_open2 / avformat_init_output.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "medialib/MediaLib.h"

namespace tessivane {

// Options taken by name, in the order given ("name", "value"); a later value of a name replaces
// an earlier one.
using TPrivateOptions = std::vector<std::pair<std::string, std::string>>;

// True when the private class of some encoder or muxer of the loaded libraries has an option
// `name` (or a shorthand the option system resolves to one).
bool IsPrivateOptionName(const std::string& name);

// Adds `name` = `value` to `options`, replacing an earlier value of the same name.
void TakePrivateOption(TPrivateOptions& options, const std::string& name, const std::string& value);

// Adds the options of `options` that `privateClass` knows to `dictionary` (created when null).
// A null class (a codec or muxer without private options) adds nothing.
void AddPrivateOptions(const TPrivateOptions& options, const AVClass* privateClass, AVDictionary** dictionary);

}  // namespace tessivane
