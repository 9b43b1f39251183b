// The picture step every decoded video picture passes before the output streams see it:
// deinterlacing ("deinterlace") and the frame hooks (the custom hook, the before-hook with the
// frame-hook modules, or the modules within the hook ranges).
//
// The step keeps its working state in a THookState (the run's, TTranscodeRun::Picture.Hooks): the
// frame number, the hook action and range index, the buffers, scaler contexts and bitmap. The
// buffers and scaler contexts are made on first need and reused for every later picture, so a
// steady stream allocates nothing per picture. What the step reads of the engine are its hook
// settings (HookRanges, FrameHooks, the notifications); it switches UsingVhook and OnCustomHook
// off when a hook asks to stop.
#pragma once

#include "engine/CustomFFmpeg.h"
#include "engine/RunTables.h"
#include "engine/TranscodeRun.h"

namespace tessivane {

// Runs the step for `picture`, a decoded frame of input stream `ist` (its presentation time in
// ist.FramePts, microseconds). When neither deinterlacing nor a hook is active the picture is left
// untouched (no copy). Otherwise the processed copy lives in hooks.HookBuffer and the picture's
// plane pointers and line sizes are pointed at it; the picture then no longer holds the decoder's
// buffer references, so anything that keeps a reference to it gets its own copy and the next
// picture cannot overwrite it. The copy stays valid until the next call or the end of `hooks`.
// Runs on the task's worker thread; the hook notifications are called on it.
void PrepareHookedPicture(TCustomFFmpeg& engine, THookState& hooks, TInputStreamState& ist, AVFrame* picture);

}  // namespace tessivane
