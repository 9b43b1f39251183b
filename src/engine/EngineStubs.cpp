// Temporary bodies of the engine operations that are not written yet, so that users link.
#include "engine/CustomFFmpeg.h"

namespace tessivane {

namespace {
// Because this never returns, the bool and pointer bodies below need no return statement; one that
// could return would leave them running off their end. The text carries the name passed in, as in
// "not available yet: SetCropTop", and the exception can also be caught as std::runtime_error.
[[noreturn]] void NotYet(const char* what) { throw FFMpegException(std::string("not available yet: ") + what); }
}  // namespace

// Parameters stay unnamed because nothing reads them: even an empty or malformed value raises the
// same exception.
void TCustomFFmpeg::SetOption(const std::string&, const std::string&) { NotYet("SetOption"); }
bool TCustomFFmpeg::SetGenericOption(const std::string&, const std::string&) { NotYet("SetGenericOption"); }
void TCustomFFmpeg::SetFormat(const std::string&) { NotYet("SetFormat"); }
void TCustomFFmpeg::SetInputFormat(const std::string&) { NotYet("SetInputFormat"); }
void TCustomFFmpeg::SetOutputFormat(const std::string&) { NotYet("SetOutputFormat"); }
void TCustomFFmpeg::SetVideoCodec(const std::string&) { NotYet("SetVideoCodec"); }
void TCustomFFmpeg::SetAudioCodec(const std::string&) { NotYet("SetAudioCodec"); }
void TCustomFFmpeg::SetSubtitleCodec(const std::string&) { NotYet("SetSubtitleCodec"); }
void TCustomFFmpeg::SetVideoTag(const std::string&) { NotYet("SetVideoTag"); }
void TCustomFFmpeg::SetAudioTag(const std::string&) { NotYet("SetAudioTag"); }
void TCustomFFmpeg::SetFrameRate(const std::string&) { NotYet("SetFrameRate"); }
void TCustomFFmpeg::SetFrameSize(const std::string&) { NotYet("SetFrameSize"); }
void TCustomFFmpeg::SetAspect(const std::string&) { NotYet("SetAspect"); }
// The crop and pad setters throw before touching any setting, so the frame size and margins stay
// as they were.
void TCustomFFmpeg::SetCropTop(int) { NotYet("SetCropTop"); }
void TCustomFFmpeg::SetCropBottom(int) { NotYet("SetCropBottom"); }
void TCustomFFmpeg::SetCropLeft(int) { NotYet("SetCropLeft"); }
void TCustomFFmpeg::SetCropRight(int) { NotYet("SetCropRight"); }
void TCustomFFmpeg::SetPadTop(int) { NotYet("SetPadTop"); }
void TCustomFFmpeg::SetPadBottom(int) { NotYet("SetPadBottom"); }
void TCustomFFmpeg::SetPadLeft(int) { NotYet("SetPadLeft"); }
void TCustomFFmpeg::SetPadRight(int) { NotYet("SetPadRight"); }
void TCustomFFmpeg::SetPadColor(int) { NotYet("SetPadColor"); }
void TCustomFFmpeg::SetAudioChannels(int) { NotYet("SetAudioChannels"); }
void TCustomFFmpeg::SetAudioSampleRate(int) { NotYet("SetAudioSampleRate"); }
void TCustomFFmpeg::SetVerbosity(int) { NotYet("SetVerbosity"); }
void TCustomFFmpeg::SetRecordingTimeMs(int64_t) { NotYet("SetRecordingTimeMs"); }
void TCustomFFmpeg::SetPixelFormat(const std::string&) { NotYet("SetPixelFormat"); }
// Raises instead of returning false, so a caller that only tests the result does not get that far.
bool TCustomFFmpeg::OpenInputFile(const std::string&) { NotYet("OpenInputFile"); }
// The AVCodecID reference is not written, so the caller's variable keeps its earlier value.
bool TCustomFFmpeg::FindCodecId(const std::string&, AVMediaType, bool, AVCodecID&) { NotYet("FindCodecId"); }
// No null comes back for an unknown name, and the uint32_t behind the pointer is left alone.
const AVCodec* TCustomFFmpeg::FindEncoderByName(const std::string&, uint32_t*) { NotYet("FindEncoderByName"); }
void TCustomFFmpeg::ApplyContextOptions(void*, void*, int) { NotYet("ApplyContextOptions"); }
bool TCustomFFmpeg::OpenOutputFile(const std::string&) { NotYet("OpenOutputFile"); }
// The three stream steps throw before using the context, so no stream is added to it.
void TCustomFFmpeg::NewVideoStream(AVFormatContext*, int) { NotYet("NewVideoStream"); }
void TCustomFFmpeg::NewAudioStream(AVFormatContext*, int) { NotYet("NewAudioStream"); }
void TCustomFFmpeg::NewSubtitleStream(AVFormatContext*, int) { NotYet("NewSubtitleStream"); }
// Throws directly rather than through SetOption, so the message names ApplyTarget.
void TCustomFFmpeg::ApplyTarget(const std::string&, const std::string&, const std::string&) { NotYet("ApplyTarget"); }

}  // namespace tessivane
