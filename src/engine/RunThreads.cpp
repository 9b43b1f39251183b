// The codec thread counts of a run (TCustomFFmpeg::PlanCodecThreads): the job's shape read from
// its run tables, handed to the thread policy.
#include "engine/CustomFFmpeg.h"
#include "engine/TranscodeRun.h"

namespace tessivane {

namespace {

bool HasThreads(const AVCodec* codec) {
  return codec &&
         (codec->capabilities & (AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS | AV_CODEC_CAP_OTHER_THREADS));
}

}  // namespace

TJobShape TTranscodeRun::JobShape() const {
  // The first encoded video stream and its source decide; a job without one decodes its video
  // (if at all) for nothing the policy sizes, and gets the table's default row.
  TJobShape shape;
  for (const auto& ost : OutputStreamTable) {
    if (!ost->EncodingNeeded || !ost->Encoder || ost->Encoder->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    const bool inTable = ost->FileIndex >= 0 && ost->FileIndex < kMaxOutputFiles && ost->StreamIndex >= 0 &&
                         ost->StreamIndex < kMaxStreams;
    const TOutputStreamSetup* setup = inTable ? &Files.OutputStreams[ost->FileIndex][ost->StreamIndex] : nullptr;
    const AVCodec* encoder =
        setup && setup->Encoder ? setup->Encoder : ff::avcodec_find_encoder(ost->Encoder->codec_id);
    shape.Encoder = encoder ? encoder->name : "";
    shape.EncoderThreads = HasThreads(encoder);
    shape.OutputPixels = int64_t{ost->Encoder->width} * ost->Encoder->height;
    if (ost->SourceIndex >= 0 && ost->SourceIndex < static_cast<int>(InputStreamTable.size())) {
      const AVCodecContext* dec = InputStreamTable[ost->SourceIndex]->Decoder;
      if (dec) {
        shape.DecoderThreads = HasThreads(ff::avcodec_find_decoder(dec->codec_id));
        shape.SourcePixels = int64_t{dec->width} * dec->height;
      }
    }
    break;
  }
  return shape;
}

TJobThreads TTranscodeRun::PlanCodecThreads() const {
  if (Settings.threads != kAutoThreads) return {Settings.threads, Settings.threads, -1};
  const int cores = Engine.ThreadCores > 0 ? Engine.ThreadCores : UsableCores();
  // A pipelined run keeps its stage threads busy beside the codecs' own.
  return ChooseJobThreads(JobShape(), cores, RunThreadsOf(PipelineWanted()));
}

}  // namespace tessivane
