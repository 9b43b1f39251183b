// Options the engine's own table does not know, handed to the libraries' option system: the codec
// option contexts (one per codec kind), then the format and the scaler option contexts.
#include <cstring>

#include "engine/CustomFFmpeg.h"
#include "engine/EncoderOptions.h"
#include "engine/EngineText.h"

namespace tessivane {

namespace {

// Option-type flag a codec option must carry to be set on the option context of each kind
// (video, audio, data, subtitle, attachment); 0 accepts any option.
constexpr int kKindFlags[kCodecKindCount] = {AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, 0,
                                             AV_OPT_FLAG_SUBTITLE_PARAM, 0};

// Rate options our callers mean for video only: the libraries now give them the audio flag too, so
// "b" would also change the audio bit rate that "ab" sets.
bool VideoOnlyOption(const std::string& name) {
  return name == "b" || name == "bt" || name == "maxrate" || name == "minrate" || name == "bufsize";
}

// Option names the libraries renamed since the names our callers use.
std::string CurrentOptionName(const std::string& name) {
  if (name == "gop") return "g";
  return name;
}

// Sets `name` on `obj` when it has an option of that name; the option on success, else none.
const AVOption* TrySet(void* obj, const std::string& name, const std::string& value) {
  if (!obj) return nullptr;
  const AVOption* option = ff::av_opt_find(obj, name.c_str(), nullptr, 0, 0);
  if (!option) return nullptr;
  return ff::av_opt_set(obj, name.c_str(), value.c_str(), 0) >= 0 ? option : nullptr;
}

}  // namespace

bool TCustomFFmpeg::SetGenericOption(const std::string& givenName, const std::string& value) {
  if (TrimText(givenName).empty() || TrimText(value).empty()) return false;
  AVCodecContext* const videoOptions = Contexts.CodecOptionContexts[AVMEDIA_TYPE_VIDEO].get();
  if (!videoOptions) return false;  // no option contexts before ResetForTask
  const std::string name = CurrentOptionName(givenName);

  const AVOption* accepted = nullptr;
  for (int kind = 0; kind < kCodecKindCount; ++kind) {
    if (kind != AVMEDIA_TYPE_VIDEO && VideoOnlyOption(name)) continue;
    const AVOption* option = ff::av_opt_find(videoOptions, name.c_str(), nullptr, kKindFlags[kind], 0);
    if (option && Contexts.CodecOptionContexts[kind] &&
        ff::av_opt_set(Contexts.CodecOptionContexts[kind].get(), name.c_str(), value.c_str(), 0) >= 0)
      accepted = option;
  }
  if (!accepted) accepted = TrySet(Contexts.FormatOptionContext.get(), name, value);
  if (!accepted) accepted = TrySet(Contexts.ScaleOptionContext.get(), name, value);
  if (!accepted && name.size() > 1) {
    int kind = -1;
    if (name[0] == 'a') kind = AVMEDIA_TYPE_AUDIO;
    if (name[0] == 'v') kind = AVMEDIA_TYPE_VIDEO;
    if (name[0] == 's') kind = AVMEDIA_TYPE_SUBTITLE;
    if (kind >= 0) accepted = TrySet(Contexts.CodecOptionContexts[kind].get(), CurrentOptionName(name.substr(1)), value);
  }
  if (!accepted && IsPrivateOptionName(name)) {
    TakePrivateOption(PrivateOptions, name, value);
    return true;
  }
  if (!accepted) return false;

  Contexts.GenericOptionNames.emplace_back(accepted->name);
  if (videoOptions->debug != 0 || (Contexts.FormatOptionContext && Contexts.FormatOptionContext->debug != 0)) {
    ff::av_log_set_level(LibraryLevelFromVerbosity(2));
    LibraryLogLevel() = 2;
    v = 2;
  }
  return true;
}

void TCustomFFmpeg::ApplyContextOptions(void* target, void* optionContext, int flags) {
  if (!target || !optionContext) return;
  for (const std::string& name : Contexts.GenericOptionNames) {
    const AVOption* option = ff::av_opt_find(optionContext, name.c_str(), nullptr, 0, 0);
    if (!option || (option->flags & flags) != flags) continue;
    uint8_t* text = nullptr;
    if (ff::av_opt_get(optionContext, name.c_str(), 0, &text) < 0 || !text) continue;
    // The target may lack the option (a decoder-only field on another class): then nothing changes.
    ff::av_opt_set(target, name.c_str(), reinterpret_cast<const char*>(text), 0);
    ff::av_free(text);
  }
}

}  // namespace tessivane
