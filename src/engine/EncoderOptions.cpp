/*
 * Carries private options from the user's settings to the libraries by name alone.
 * IsPrivateOptionName tells whether an encoder or muxer knows a name, TakePrivateOption stores the
 * pair, and AddPrivateOptions filters the stored pairs again for the one class being opened. The
 * lookups share ClassHasOption, which needs a class but no instance.
 */
#include "engine/EncoderOptions.h"

#include <algorithm>

namespace tessivane {

namespace {

bool ClassHasOption(const AVClass* privateClass, const std::string& name) {
  if (!privateClass) return false;
  const AVClass* object = privateClass;  // a fake object: a pointer to its class
  // The fake-object flag makes the search read only the class pointer, so no context has to be
  // allocated.
  const AVOption* option = ff::av_opt_find(&object, name.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
  return option && option->type != AV_OPT_TYPE_CONST;
}

}  // namespace

bool IsPrivateOptionName(const std::string& name) {
  if (name.empty()) return false;
  void* codecs = nullptr;
  while (const AVCodec* codec = ff::av_codec_iterate(&codecs))
    if (ff::av_codec_is_encoder(codec) && ClassHasOption(codec->priv_class, name)) return true;
  void* muxers = nullptr;
  while (const AVOutputFormat* muxer = ff::av_muxer_iterate(&muxers))
    if (ClassHasOption(muxer->priv_class, name)) return true;
  return false;
}

void TakePrivateOption(TPrivateOptions& options, const std::string& name, const std::string& value) {
  const auto same = std::find_if(options.begin(), options.end(), [&](const auto& o) { return o.first == name; });
  if (same != options.end())
    same->second = value;
  else
    options.emplace_back(name, value);
}

void AddPrivateOptions(const TPrivateOptions& options, const AVClass* privateClass, AVDictionary** dictionary) {
  for (const auto& [name, value] : options)
    if (ClassHasOption(privateClass, name)) ff::av_dict_set(dictionary, name.c_str(), value.c_str(), 0);
}

}  // namespace tessivane
