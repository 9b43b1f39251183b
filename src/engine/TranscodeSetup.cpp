// The first half of a run: run tables, the choice of the input stream behind each output stream,
// what every output stream needs (copy or encode, crop/pad/scale, audio resampling, two-pass
// statistics), opening the codecs, metadata and headers.
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <new>

#include "engine/CustomFFmpeg.h"
#include "engine/EncoderOptions.h"
#include "engine/HookPicture.h"
#include "engine/StreamSetup.h"
#include "engine/TranscodeRun.h"
#include "engine/TranscodeSupport.h"
#include "medialib/CodecLock.h"
#include "probe/MediaChecks.h"

namespace tessivane {

using run::kMicroseconds;

std::string TCustomFFmpeg::RunFormat(const char* format, ...) const {
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

void TCustomFFmpeg::PausePoint() {
  if (TaskControl) TaskControl->WaitWhilePaused();
}

// Deinterlacing and the frame hooks (HookPicture.cpp).
void TCustomFFmpeg::PrepareDecodedPicture(TInputStreamState& ist, AVFrame* picture) {
  PrepareHookedPicture(*this, Run->Picture.Hooks, ist, picture);
}

void TCustomFFmpeg::Transcode() {
  // The run's state lives exactly as long as this call; the engine sees it through Run meanwhile.
  // Its counters stay readable in RunTotals afterwards, whatever the way out.
  TRunState run;
  struct TRunScope {
    TCustomFFmpeg& engine;
    TRunState& run;
    TRunScope(TCustomFFmpeg& e, TRunState& r) : engine(e), run(r) { engine.Run = &run; }
    ~TRunScope() {
      engine.RunTotals = {run.Write.VideoSize, run.Write.AudioSize, run.Write.ExtraSize, run.Picture.DupFrames,
                          run.Picture.DropFrames};
      engine.Run = nullptr;
    }
  } scope(*this, run);
  // The boundary of the run: every refusal of its steps is raised here.
  try {
    TStatus status = TranscodeSetup();
    if (status) status = TranscodeLoop();
    status.RaiseIfRefused();
  } catch (const std::bad_alloc&) {
    throw FFMpegException("av_mallocz fail");
  }
}

int TCustomFFmpeg::FindProgramStream(int programId, int kind) {
  for (int i = 0; i < InputFileCount; ++i) {
    const AVFormatContext* ic = InputFiles[i].get();
    for (unsigned p = 0; p < ic->nb_programs; ++p) {
      const AVProgram* program = ic->programs[p];
      if (program->id != programId) continue;
      for (unsigned k = 0; k < program->nb_stream_indexes; ++k) {
        const int candidate = Run->InputFileTable[i].FirstStream + static_cast<int>(program->stream_index[k]);
        if (candidate >= static_cast<int>(Run->InputStreamTable.size())) continue;
        const TInputStreamState& ist = *Run->InputStreamTable[candidate];
        if (ist.Discard && ist.Stream->codecpar->codec_type == kind) return candidate;
      }
    }
  }
  return -1;
}

void TCustomFFmpeg::CloseOpenCodecs() {
  // OpenEncoders/OpenDecoders keep the most recent entry first.
  while (!OpenEncoders.empty()) {
    AVCodecContext* context = OpenEncoders.front();
    ff::av_freep(&context->stats_in);
    std::lock_guard<std::mutex> lock(CodecLock());
    ff::avcodec_close(context);
    OpenEncoders.erase(OpenEncoders.begin());
  }
  while (!OpenDecoders.empty()) {
    AVCodecContext* context = OpenDecoders.front();
    std::lock_guard<std::mutex> lock(CodecLock());
    ff::avcodec_close(context);
    OpenDecoders.erase(OpenDecoders.begin());
  }
}

void TCustomFFmpeg::CloseRunCodecs() {
  for (auto& ost : Run->OutputStreamTable) {
    if (!ost->EncodingNeeded) continue;
    AVCodecContext* context = ost->Encoder;
    ff::av_freep(&context->stats_in);
    std::lock_guard<std::mutex> lock(CodecLock());
    ff::avcodec_close(context);
    std::erase(OpenEncoders, context);
  }
  for (auto& ist : Run->InputStreamTable) {
    if (!ist->DecodingNeeded) continue;
    std::lock_guard<std::mutex> lock(CodecLock());
    ff::avcodec_close(ist->Decoder);
    std::erase(OpenDecoders, ist->Decoder);
  }
}

TStatus TCustomFFmpeg::TranscodeSetup() {
  // 1-2: input files and streams.
  Run->InputFileTable.assign(InputFileCount, TInputFileState{});
  int inputStreams = 0;
  for (int i = 0; i < InputFileCount; ++i) {
    Run->InputFileTable[i].FirstStream = inputStreams;
    Run->InputFileTable[i].StreamCount = static_cast<int>(InputFiles[i]->nb_streams);
    Run->InputFileTable[i].TsOffset = InputTsOffsets[i];
    inputStreams += Run->InputFileTable[i].StreamCount;
  }
  // A sound-only output starts at its first sound: a source whose sound starts long after its
  // picture (a disc clip whose audio comes 93 s late) would give a file that leads with nothing,
  // which players of other stacks refuse. Not where the job keeps or shifts the timestamps.
  bool soundOnly = OutputFileCount > 0;
  for (int f = 0; f < OutputFileCount && soundOnly; ++f)
    for (unsigned k = 0; OutputFiles[f] && k < OutputFiles[f]->nb_streams && soundOnly; ++k)
      soundOnly = OutputStreams[f][k].Codec && OutputStreams[f][k].Codec->codec_type == AVMEDIA_TYPE_AUDIO;
  for (int i = 0; soundOnly && !copyts && i < InputFileCount; ++i) {
    const AVFormatContext* ic = InputFiles[i].get();
    const int64_t fileStart = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
    if (InputTsOffsets[i] == -fileStart) Run->InputFileTable[i].TsOffset -= SoundLeadUs(ic);
  }
  for (int i = 0; i < InputFileCount; ++i) {
    AVFormatContext* ic = InputFiles[i].get();
    for (int k = 0; k < Run->InputFileTable[i].StreamCount; ++k) {
      auto ist = std::make_unique<TInputStreamState>();
      ist->Stream = ic->streams[k];
      ist->FileIndex = i;
      ist->StreamIndex = k;
      ist->Discard = 1;
      ist->Decoder = InputCodec(i, k);
      if (!ist->Decoder) return TStatus::Refused(RunFormat("Could not find input stream #%d.%d", i, k));
      if (InputRateEmu[i]) {
        ist->RateEmulation = 1;
        ist->RateEmuStart = ff::av_gettime();
        ist->RateEmuFrames = 0;
      }
      Run->InputStreamTable.push_back(std::move(ist));
    }
  }

  // 3: output streams.
  int outputStreams = 0;
  for (int k = 0; k < OutputFileCount; ++k) {
    if (!OutputFiles[k] || OutputFiles[k]->nb_streams == 0)
      return TStatus::Refused("Output file does not contain any stream");
    outputStreams += static_cast<int>(OutputFiles[k]->nb_streams);
  }

  // 4-5: stream maps.
  if (StreamMapCount >= 1 && StreamMapCount != outputStreams)
    return TStatus::Refused("Number of stream maps must match number of output streams");
  for (int n = 0; n < StreamMapCount; ++n) {
    const TStreamMap& map = StreamMaps[n];
    if (map.FileIndex < 0 || map.FileIndex >= InputFileCount || map.StreamIndex < 0 ||
        map.StreamIndex >= Run->InputFileTable[map.FileIndex].StreamCount)
      return TStatus::Refused(RunFormat("Could not find input stream #%d.%d", map.FileIndex, map.StreamIndex));
    if (map.SyncFileIndex < 0 || map.SyncFileIndex >= InputFileCount || map.SyncStreamIndex < 0 ||
        map.SyncStreamIndex >= Run->InputFileTable[map.SyncFileIndex].StreamCount)
      return TStatus::Refused(RunFormat("Could not find sync stream #%d.%d", map.SyncFileIndex, map.SyncStreamIndex));
  }

  // 6-7: output stream records and their sources.
  StreamOutcomes.clear();
  for (int k = 0; k < OutputFileCount; ++k) {
    AVFormatContext* oc = OutputFiles[k].get();
    for (unsigned i = 0; i < oc->nb_streams; ++i) {
      auto ost = std::make_unique<TOutputStreamState>();
      ost->FileIndex = k;
      ost->StreamIndex = static_cast<int>(i);
      ost->Stream = oc->streams[i];
      ost->File = oc;
      TOutputStreamSetup* setup = OutputStreamSetup(k, static_cast<int>(i));
      if (!setup || !setup->Codec) return TStatus::Refused("invalid codec_type of output stream");
      ost->Encoder = setup->Codec.get();
      Run->OutputStreamTable.push_back(std::move(ost));
    }
  }
  TESSIVANE_TRY(ChooseSources());

  // 8: what each output stream needs.
  for (auto& ost : Run->OutputStreamTable) TESSIVANE_TRY(PrepareOutputStream(*ost));

  // 10-11: descriptions and the mapping.
  for (int k = 0; k < OutputFileCount; ++k) ff::av_dump_format(OutputFiles[k].get(), k, OutputFiles[k]->url, 1);
  if (v >= 0 && LogConnected()) {
    DoLog(kLogInfo, "Stream mapping:");
    for (const auto& ost : Run->OutputStreamTable) {
      const TInputStreamState& source = *Run->InputStreamTable[ost->SourceIndex];
      DoLog(kLogInfo, RunFormat("  Stream #%d.%d -> #%d.%d", source.FileIndex, source.StreamIndex, ost->FileIndex,
                                ost->StreamIndex));
      if (ost->SyncIndex != ost->SourceIndex) {
        const TInputStreamState& sync = *Run->InputStreamTable[ost->SyncIndex];
        DoLog(kLogInfo, RunFormat(" [sync #%d.%d]", sync.FileIndex, sync.StreamIndex));
      }
    }
  }

  // 12-14: codecs and clocks.
  TESSIVANE_TRY(OpenEncodersAndDecoders());
  for (auto& ist : Run->InputStreamTable) {
    ist->Pts = 0;
    ist->NextPts = kNoTimestamp;
    ist->IsStart = 1;
  }

  // Loudness: the measuring pass, before anything is written.
  TESSIVANE_TRY(PrepareLoudness());

  // 15-17: metadata, headers, SDP.
  TESSIVANE_TRY(CopyMetaData());
  TESSIVANE_TRY(CarryMetaData());
  TESSIVANE_TRY(WriteHeaders());
  TESSIVANE_TRY(WriteCoverPictures());
  return {};
}

TStatus TCustomFFmpeg::ChooseSources() {
  const auto describeOutput = [this](int file) {
    ff::av_dump_format(OutputFiles[file].get(), file, OutputFiles[file]->url, 1);
  };
  int n = 0;
  for (auto& ostPtr : Run->OutputStreamTable) {
    TOutputStreamState& ost = *ostPtr;
    const int kind = ost.Encoder->codec_type;
    int source = -1;
    if (StreamMapCount > 0) {
      const TStreamMap& map = StreamMaps[n];
      source = Run->InputFileTable[map.FileIndex].FirstStream + map.StreamIndex;
      if (Run->InputStreamTable[source]->Stream->codecpar->codec_type != kind) {
        describeOutput(ost.FileIndex);
        return TStatus::Refused(RunFormat("Codec type mismatch for mapping #%d.%d -> #%d.%d", map.FileIndex,
                                          map.StreamIndex, ost.FileIndex, ost.StreamIndex));
      }
    } else if (programid != 0) {
      source = FindProgramStream(programid, kind);
    } else {
      // File by file: the stream the job list row stands for first, then the others in order (a
      // cover picture is no video).
      for (int f = 0; f < InputFileCount && source < 0; ++f) {
        const TInputFileState& file = Run->InputFileTable[f];
        const int preferred = DefaultStreamOfKind(InputFiles[f].get(), kind);
        if (preferred >= 0 && Run->InputStreamTable[file.FirstStream + preferred]->Discard)
          source = file.FirstStream + preferred;
        for (int k = 0; k < file.StreamCount && source < 0; ++k) {
          const TInputStreamState& candidate = *Run->InputStreamTable[file.FirstStream + k];
          if (candidate.Discard && candidate.Stream->codecpar->codec_type == kind && !IsCoverPicture(candidate.Stream))
            source = file.FirstStream + k;
        }
      }
      if (source < 0)
        for (size_t j = Run->InputStreamTable.size(); j-- > 0 && source < 0;)
          if (Run->InputStreamTable[j]->Stream->codecpar->codec_type == kind) source = static_cast<int>(j);
    }
    if (source < 0) {
      describeOutput(ost.FileIndex);
      return TStatus::Refused(
          RunFormat("Could not find input stream matching output stream #%d.%d", ost.FileIndex, ost.StreamIndex));
    }
    ost.SourceIndex = source;
    Run->InputStreamTable[source]->Discard = 0;
    if (StreamMapCount > 0) {
      const TStreamMap& map = StreamMaps[n];
      ost.SyncIndex = Run->InputFileTable[map.SyncFileIndex].FirstStream + map.SyncStreamIndex;
    } else {
      ost.SyncIndex = source;
    }
    ++n;
  }
  return {};
}

TStatus TCustomFFmpeg::PrepareOutputStream(TOutputStreamState& ost) {
  TInputStreamState& ist = *Run->InputStreamTable[ost.SourceIndex];
  AVStream* out = ost.Stream;
  const AVStream* in = ist.Stream;

  // Language and disposition follow the source unless the output has its own.
  if (!ff::av_dict_get(out->metadata, "language", nullptr, 0)) {
    if (const AVDictionaryEntry* lang = ff::av_dict_get(in->metadata, "language", nullptr, 0)) {
      char code[4] = {0};
      std::strncpy(code, lang->value, 3);
      ff::av_dict_set(&out->metadata, "language", code, 0);
    }
  }
  out->disposition = in->disposition;

  const TOutputStreamSetup* setup = OutputStreamSetup(ost.FileIndex, ost.StreamIndex);
  bool copy = setup->StreamCopy;
  if (!copy && copy_compatible) {
    const std::string misfit = StreamMisfit(ost, ist, *setup);
    copy = misfit.empty();
    LogInfo(
        copy ? RunFormat("Stream #%d.%d fits as it is: copied", ost.FileIndex, ost.StreamIndex)
             : RunFormat("Stream #%d.%d is encoded, not copied (%s)", ost.FileIndex, ost.StreamIndex, misfit.c_str()));
  }
  StreamOutcomes.push_back({ost.FileIndex, ost.StreamIndex, ost.Encoder->codec_type, copy});
  TESSIVANE_TRY(copy ? PrepareStreamCopy(ost, ist) : PrepareEncoder(ost, ist));

  // Bitstream filters of the stream (initialised once the stream's parameters are final).
  if (!setup->BitstreamFilters.empty()) {
    std::string chain = setup->BitstreamFilters;
    for (char& c : chain)
      if (c == ';') c = ',';
    size_t start = 0;
    while (start <= chain.size()) {
      const size_t end = chain.find(',', start);
      const std::string name = chain.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!name.empty()) {
        const AVBitStreamFilter* filter = ff::av_bsf_get_by_name(name.c_str());
        AVBSFContext* context = nullptr;
        if (!filter || ff::av_bsf_alloc(filter, &context) < 0)
          return TStatus::Refused(RunFormat("Unknown bitstream filter %s", name.c_str()));
        ost.Filters.emplace_back(context);
        ost.FilterNames.push_back(name);
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }

  if (ost.Encoder->codec_type == AVMEDIA_TYPE_VIDEO) {
    const int needed = 4 * ost.Encoder->width * ost.Encoder->height;
    if (needed > BitBufferSize) BitBufferSize = needed;
  }
  return {};
}

TStatus TCustomFFmpeg::PrepareStreamCopy(TOutputStreamState& ost, TInputStreamState& ist) {
  AVStream* out = ost.Stream;
  const AVStream* in = ist.Stream;
  AVCodecContext* enc = ost.Encoder;
  const int kind = in->codecpar->codec_type;
  // A copy the settings asked for refuses what it cannot do; one chosen because the stream fits
  // has been checked for all of it (and takes the window's 255 as no volume change).
  const bool asked = OutputStreamSetup(ost.FileIndex, ost.StreamIndex)->StreamCopy;

  if (kind == AVMEDIA_TYPE_VIDEO) {
    if (OnCustomHook) return TStatus::Refused("-vcodec copy and CustomHook are incompatible (frames are not decoded)");
    if (UsingVhook) return TStatus::Refused("-vcodec copy and -vhook are incompatible (frames are not decoded)");
  } else if (kind == AVMEDIA_TYPE_AUDIO) {
    if (vol != 256 && asked) return TStatus::Refused("-acodec copy and -vol are incompatible (frames are not decoded)");
  } else if (kind != AVMEDIA_TYPE_SUBTITLE) {
    return TStatus::Refused("invalid codec_type of output stream");
  }

  // The stream takes the source's parameters as they are (extra data included).
  if (ff::avcodec_parameters_copy(out->codecpar, in->codecpar) < 0) return TStatus::Refused("av_mallocz fail");

  // A codec tag is kept only where the output container accepts it for the same codec.
  const uint32_t inputTag = in->codecpar->codec_tag;
  uint32_t tag = enc->codec_tag;
  if (!tag) {
    const AVCodecTag* const* table = ost.File->oformat->codec_tag;
    unsigned int known = 0;
    if (!table || ff::av_codec_get_id(table, inputTag) == in->codecpar->codec_id ||
        !ff::av_codec_get_tag2(table, in->codecpar->codec_id, &known))
      tag = inputTag;
  }
  out->codecpar->codec_tag = tag;

  // The muxer may still change the time base in avformat_write_header; packets are rescaled to
  // whatever it settles on.
  const AVRational timeBase = in->time_base;
  out->time_base = timeBase;
  if (kind == AVMEDIA_TYPE_VIDEO) {
    out->avg_frame_rate = in->avg_frame_rate;
    out->r_frame_rate = in->r_frame_rate;
    out->sample_aspect_ratio = in->sample_aspect_ratio;
  }

  if (kind == AVMEDIA_TYPE_AUDIO) {
    if ((out->codecpar->block_align == 1 && out->codecpar->codec_id == AV_CODEC_ID_MP3) ||
        out->codecpar->codec_id == AV_CODEC_ID_AC3)
      out->codecpar->block_align = 0;
  }

  // The packets are the source's own, so is what the stream declares about them: the display
  // matrix of a phone clip held upright above all (a re-encoded picture is turned instead).
  for (int i = 0; i < in->nb_side_data; ++i) {
    const AVPacketSideData& sd = in->side_data[i];
    uint8_t* dst = ff::av_stream_new_side_data(out, sd.type, sd.size);
    if (!dst) return TStatus::Refused("av_mallocz fail");
    std::memcpy(dst, sd.data, sd.size);
  }

  // The engine's context mirrors the stream so that reports can read sizes and rates.
  ff::avcodec_parameters_to_context(enc, out->codecpar);
  enc->time_base = timeBase;
  ost.EncodingNeeded = 0;
  return {};
}

namespace {

// The colour description of a video output stream: the source's (its decoder's tags, the usual
// ones of its stored size where they are missing), the output's, and the encoder's tags from it
// (avcodec_parameters_from_context hands them to the muxer).
void DescribeOutputColour(TOutputStreamState& ost, const AVCodecContext* dec, AVCodecContext* enc) {
  const TColourDescription tagged{dec->color_primaries, dec->color_trc, dec->colorspace, dec->color_range};
  ost.SourceColour = KnownColour(tagged, dec->pix_fmt, dec->width, dec->height);
  TColourDescription asked{enc->color_primaries, enc->color_trc, enc->colorspace, enc->color_range};
  // A codec whose decoder reports a matrix of its own is written in it.
  if (asked.Matrix == AVCOL_SPC_UNSPECIFIED) asked.Matrix = CodecOwnMatrix(enc->codec_id);
  const bool carries = OutputCarriesColour(ost.File && ost.File->oformat ? ost.File->oformat->name : nullptr,
                                           enc->codec_id);
  ost.OutputColour = OutputColour(ost.SourceColour, dec->width, dec->height, enc->width, enc->height, enc->pix_fmt,
                                  carries, asked);
  enc->color_primaries = ost.OutputColour.Primaries;
  enc->color_trc = ost.OutputColour.Transfer;
  enc->colorspace = ost.OutputColour.Matrix;
  enc->color_range = ost.OutputColour.Range;
}

}  // namespace

TStatus TCustomFFmpeg::PrepareEncoder(TOutputStreamState& ost, TInputStreamState& ist) {
  AVCodecContext* enc = ost.Encoder;
  AVCodecContext* dec = ist.Decoder;
  switch (enc->codec_type) {
    case AVMEDIA_TYPE_AUDIO: {
      AVFifo* fifo = ff::av_fifo_alloc2(1024, 1, AV_FIFO_FLAG_AUTO_GROW);
      if (!fifo) return TStatus::Refused("av_fifo_init fail");
      ost.Fifo.reset(fifo);
      ost.AudioResample = (dec->sample_rate != enc->sample_rate || async > 1) ? 1 : 0;
      ist.DecodingNeeded = 1;
      ost.EncodingNeeded = 1;
      break;
    }
    case AVMEDIA_TYPE_VIDEO: {
      // A picture shown turned is turned before everything else (its size is the turned one).
      ost.Rotation = StreamRotation(ist.Stream);
      const bool turned = ost.Rotation % 180 == 90;
      const int inW = turned ? dec->height : dec->width, inH = turned ? dec->width : dec->height;
      // What the stream header says is checked before a scaler, a buffer or an encoder sees it:
      // the libraries assert on an unknown pixel format and allocate whatever a size claims.
      if (const std::string problem = PictureProblem(inW, inH, dec->pix_fmt); !problem.empty())
        return TStatus::Refused(RunFormat("Input stream #%d.%d has no usable picture: %s", ist.FileIndex,
                                          ist.StreamIndex, problem.c_str()));
      if (enc->pix_fmt == AV_PIX_FMT_NONE) {
        const TOutputStreamSetup* setup = OutputStreamSetup(ost.FileIndex, ost.StreamIndex);
        const AVCodec* codec = setup && setup->Encoder ? setup->Encoder : ff::avcodec_find_encoder(enc->codec_id);
        enc->pix_fmt = codec && codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
      }
      const auto refuseOutput = [&](const std::string& problem) {
        return problem.empty() ? TStatus()
                               : TStatus::Refused(RunFormat("Output stream #%d.%d cannot be encoded: %s", ost.FileIndex,
                                                            ost.StreamIndex, problem.c_str()));
      };
      TESSIVANE_TRY(refuseOutput(PictureProblem(enc->width, enc->height, enc->pix_fmt)));
      ost.VideoCrop = (cropleft + cropright + croptop + cropbottom) != 0;
      ost.VideoPad = (padleft + padright + padtop + padbottom) != 0;
      DescribeOutputColour(ost, dec, enc);
      ost.VideoResample = (enc->width != inW - (cropleft + cropright) + (padleft + padright) ||
                           enc->height != inH - (croptop + cropbottom) + (padtop + padbottom) ||
                           enc->pix_fmt != dec->pix_fmt || ost.Rotation != 0 ||
                           NeedsColourConversion(ost.SourceColour, ost.OutputColour))
                              ? 1
                              : 0;
      if (ost.VideoCrop) {
        ost.TopBand = croptop;
        ost.LeftBand = cropleft;
      }
      const auto allocTemp = [&](const char* failure) {
        FramePtr picture(ff::av_frame_alloc());
        if (!picture) return TStatus::Refused(failure);
        picture->format = enc->pix_fmt;
        picture->width = enc->width;
        picture->height = enc->height;
        if (ff::av_frame_get_buffer(picture.get(), 0) < 0) return TStatus::Refused(failure);
        ost.TempPicture = std::move(picture);
        return TStatus();
      };
      if (ost.VideoPad) {
        ost.PadColour = PadRgb >= 0 ? YuvOfRgb(PadRgb, ost.OutputColour) : padcolor;
        ost.PadTopBand = padtop;
        ost.PadBottomBand = padbottom;
        ost.PadLeftBand = padleft;
        ost.PadRightBand = padright;
        if (!ost.VideoResample) TESSIVANE_TRY(allocTemp("avpicture_alloc fail"));
      }
      if (ost.VideoResample) {
        // The area the scaler reads and the one it writes, after cropping and padding.
        if (inW - cropleft - cropright <= 0 || inH - croptop - cropbottom <= 0)
          return TStatus::Refused(RunFormat("Input stream #%d.%d has no usable picture: nothing is left after cropping",
                                            ist.FileIndex, ist.StreamIndex));
        if (enc->width - padleft - padright <= 0 || enc->height - padtop - padbottom <= 0)
          TESSIVANE_TRY(refuseOutput("nothing is left inside the padding"));
        if (const std::string problem = ScalerProblem(dec->pix_fmt, false); !problem.empty())
          return TStatus::Refused(RunFormat("Input stream #%d.%d has no usable picture: %s", ist.FileIndex,
                                            ist.StreamIndex, problem.c_str()));
        TESSIVANE_TRY(refuseOutput(ScalerProblem(enc->pix_fmt, true)));
        TESSIVANE_TRY(allocTemp("Cannot allocate temp picture, check pix fmt"));
        int64_t flags = sws_flags;
        if (ScaleOptionContext && ff::av_opt_get_int(ScaleOptionContext.get(), "sws_flags", 0, &flags) >= 0)
          sws_flags = static_cast<int>(flags);
        // A stream whose pictures are not known yet (no format or size before the first frame)
        // gets its scaler with its first picture.
        if (ost.Rotation == 0 && dec->pix_fmt != AV_PIX_FMT_NONE && inW - cropleft - cropright > 0 &&
            inH - croptop - cropbottom > 0) {
          const run::TScalerTarget target = run::ScalerTarget(ost.SourceColour, ost.OutputColour, enc->pix_fmt);
          SwsContext* scaler = run::ColourScaler(
              nullptr, inW - cropleft - cropright, inH - croptop - cropbottom, dec->pix_fmt, ost.SourceColour,
              enc->width - padleft - padright, enc->height - padtop - padbottom, target.Format, target.Colour,
              sws_flags);
          if (!scaler) return TStatus::Refused("Cannot get resampling context");
          ost.ScaleContext.reset(scaler);
        }
        ost.ResampleHeight = inH - croptop - cropbottom;
      }
      SetSyncBounds(ost, ist);
      ost.EncodingNeeded = 1;
      ist.DecodingNeeded = 1;
      break;
    }
    case AVMEDIA_TYPE_SUBTITLE:
      ost.EncodingNeeded = 1;
      ist.DecodingNeeded = 1;
      break;
    default:
      return TStatus::Refused("invalid codec_type of output stream");
  }

  // Two-pass statistics.
  if (enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)) {
    int index = 0;
    for (size_t j = 0; j < Run->OutputStreamTable.size(); ++j)
      if (Run->OutputStreamTable[j].get() == &ost) index = static_cast<int>(j);
    std::string name =
        (passlogfile.empty() ? std::string("ffmpeg2pass") : passlogfile) + "-" + std::to_string(index) + ".log";
    if (name.size() > 1023) name.resize(1023);
    if (enc->flags & AV_CODEC_FLAG_PASS1) {
      std::FILE* file = std::fopen(name.c_str(), "w");
      if (!file) return TStatus::Refused("creat file fail: " + name);
      ost.LogFile.reset(file);
    } else {
      CFilePtr file(std::fopen(name.c_str(), "r"));
      if (!file) return TStatus::Refused("creat open fail: " + name);
      std::fseek(file.get(), 0, SEEK_END);
      const long size = std::ftell(file.get());
      std::fseek(file.get(), 0, SEEK_SET);
      char* text = size >= 0 ? static_cast<char*>(ff::av_malloc(static_cast<size_t>(size) + 1)) : nullptr;
      if (!text) return TStatus::Refused("Could not allocate log buffer");
      const size_t got = std::fread(text, 1, static_cast<size_t>(size), file.get());
      text[got] = 0;
      ff::av_freep(&enc->stats_in);
      enc->stats_in = text;
    }
  }
  return {};
}

void TCustomFFmpeg::SetSyncBounds(TOutputStreamState& ost, const TInputStreamState& ist) const {
  // The source's duration counts only where a header declares it (a duration estimated from the
  // timestamps carries their damage), where its stream declares a sane rate (the duration of a
  // stream at 1/65535 fps comes from that rate), and only as far as the file's size could hold at
  // 1 kbit/s (a header of a few KB claiming hours is no better than a damaged timestamp).
  const AVFormatContext* file = InputFiles[ist.FileIndex].get();
  double declared = 0;
  if (file && file->duration > 0 && file->duration != AV_NOPTS_VALUE &&
      file->duration_estimation_method == AVFMT_DURATION_FROM_STREAM &&
      (IsUsableFrameRate(ist.Stream->r_frame_rate) || IsUsableFrameRate(ist.Stream->avg_frame_rate))) {
    declared = static_cast<double>(file->duration) / 1000000.0;
    const int64_t bytes = file->pb ? ff::avio_size(file->pb) : -1;
    if (bytes > 0) declared = std::min(declared, static_cast<double>(bytes) * 8.0 / kMinDeclaredBitRate);
  }
  // A slide show's pictures (a source rate below what the encoders take, raised for the output)
  // are each held for the output frames their own duration takes; a gap of up to three of its
  // pictures is the slide show's own pace, not a jump.
  ost.HoldFrames = 1;
  double slideGap = 0;
  const AVRational sourceRate = StreamFrameRate(ist.Stream);
  const double outputTick = av_q2d(ost.Encoder->time_base);
  if (IsSlideShow(ist.Stream) && outputTick > 0) {
    const double frames = 1.0 / (av_q2d(sourceRate) * outputTick);
    ost.HoldFrames = static_cast<int32_t>(std::clamp<double>(std::lround(frames), 1, 1000000));
    slideGap = 3.0 / av_q2d(sourceRate);
  }
  // With copyts the job keeps the source's timestamps as they are: no jump is taken out.
  ost.MaxGapSeconds = copyts ? 0 : std::max({kMaxSyncGapSeconds, declared, slideGap});
  // A job that asks for a length (t) gets it; otherwise duplicates stop a margin after the
  // source's duration, when it is known.
  const bool lengthAsked = t != std::numeric_limits<int64_t>::max();
  ost.DuplicateEndSeconds = (!lengthAsked && declared > 0) ? declared + kMaxSyncGapSeconds : 0;
  ost.SyncJumpSeconds = 0;
}

namespace {

// Stream contexts are made with the libraries' generic defaults. Some encoders (libx264) ship
// their own defaults and refuse the generic ones; every field still at its generic value takes
// the encoder's own default instead, so explicit settings stay as they are.
void ApplyEncoderDefaults(AVCodecContext* enc, const AVCodec* codec) {
  CodecContextPtr own(ff::avcodec_alloc_context3(codec));
  CodecContextPtr generic(ff::avcodec_alloc_context3(nullptr));
  if (!own || !generic) return;
#define TAKE_DEFAULT(field) \
  if (enc->field == generic->field) enc->field = own->field
  TAKE_DEFAULT(gop_size);
  TAKE_DEFAULT(keyint_min);
  TAKE_DEFAULT(qmin);
  TAKE_DEFAULT(qmax);
  TAKE_DEFAULT(max_qdiff);
  TAKE_DEFAULT(qcompress);
  TAKE_DEFAULT(qblur);
  TAKE_DEFAULT(i_quant_factor);
  TAKE_DEFAULT(b_quant_factor);
  TAKE_DEFAULT(me_range);
  TAKE_DEFAULT(me_cmp);
  TAKE_DEFAULT(me_subpel_quality);
  TAKE_DEFAULT(refs);
  TAKE_DEFAULT(trellis);
  TAKE_DEFAULT(bit_rate_tolerance);
  TAKE_DEFAULT(flags);
  TAKE_DEFAULT(flags2);
#undef TAKE_DEFAULT
}

}  // namespace

TStatus TCustomFFmpeg::OpenEncodersAndDecoders() {
  RunCodecThreads = PlanCodecThreads();
  for (auto& ostPtr : Run->OutputStreamTable) {
    TOutputStreamState& ost = *ostPtr;
    if (!ost.EncodingNeeded) continue;
    AVCodecContext* enc = ost.Encoder;
    const TOutputStreamSetup* setup = OutputStreamSetup(ost.FileIndex, ost.StreamIndex);
    const AVCodec* codec = setup->Encoder ? setup->Encoder : ff::avcodec_find_encoder(enc->codec_id);
    if (!codec)
      return TStatus::Refused(RunFormat("Unsupported codec for output stream #%d.%d", ost.FileIndex, ost.StreamIndex));

    ApplyEncoderDefaults(enc, codec);
    // What the 5.1 encoders insist on and the stream setup may have left open.
    if (ost.File->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (enc->codec_type == AVMEDIA_TYPE_AUDIO) {
      if (codec->sample_fmts) {
        bool supported = false;
        for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
          supported = supported || *f == enc->sample_fmt;
        if (!supported) enc->sample_fmt = codec->sample_fmts[0];
      } else if (enc->sample_fmt == AV_SAMPLE_FMT_NONE) {
        enc->sample_fmt = AV_SAMPLE_FMT_S16;
      }
      if (codec->supported_samplerates) {
        int best = codec->supported_samplerates[0];
        for (const int* rate = codec->supported_samplerates; *rate; ++rate)
          if (std::abs(*rate - enc->sample_rate) < std::abs(best - enc->sample_rate)) best = *rate;
        if (best != enc->sample_rate && LogConnected())
          DoLog(kLogInfo, RunFormat("Sample rate %d Hz is not one the %s encoder takes: %d Hz is used",
                                    enc->sample_rate, codec->name, best));
        enc->sample_rate = best;
      } else if (enc->codec_id == AV_CODEC_ID_AMR_NB) {
        // The AMR-NB encoder lists no rates but opens only at 8000 Hz.
        enc->sample_rate = 8000;
      }
      int channels = enc->ch_layout.nb_channels > 0 ? enc->ch_layout.nb_channels : 2;
      if (enc->ch_layout.order != AV_CHANNEL_ORDER_NATIVE || enc->ch_layout.nb_channels != channels) {
        ff::av_channel_layout_uninit(&enc->ch_layout);
        ff::av_channel_layout_default(&enc->ch_layout, channels);
      }
      if (codec->ch_layouts) {
        // The encoder's own layout of that many channels (AAC orders 5.1 and 7.1 its own way);
        // else its largest one below the count (6 channels into MP3 give stereo, not mono), else
        // its smallest.
        const auto rank = [&](const AVChannelLayout* l) {
          if (l->nb_channels == channels) return ff::av_channel_layout_compare(l, &enc->ch_layout) == 0 ? -1 : 0;
          return l->nb_channels < channels ? channels - l->nb_channels : 1000 + l->nb_channels - channels;
        };
        const AVChannelLayout* chosen = nullptr;
        for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l)
          if (!chosen || rank(l) < rank(chosen)) chosen = l;
        if (chosen && ff::av_channel_layout_compare(chosen, &enc->ch_layout) != 0) {
          if (chosen->nb_channels != channels && LogConnected())
            DoLog(kLogInfo, RunFormat("%d audio channels are not what the %s encoder takes: %d are used", channels,
                                      codec->name, chosen->nb_channels));
          ff::av_channel_layout_uninit(&enc->ch_layout);
          ff::av_channel_layout_copy(&enc->ch_layout, chosen);
        }
      }
      enc->time_base = AVRational{1, enc->sample_rate};
    } else if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
      if (enc->pix_fmt == AV_PIX_FMT_NONE) enc->pix_fmt = codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
      if (enc->time_base.num <= 0 || enc->time_base.den <= 0) enc->time_base = AVRational{1, 25};
      // Encoders divide by their time base (Xvid at 1/65535 fps ends the process with SIGFPE);
      // a rate above the sane range is left to the encoder, which refuses what it cannot take.
      if (av_q2d(enc->time_base) > 1.0 / kMinFrameRate)
        return TStatus::Refused(RunFormat("Output stream #%d.%d cannot be encoded: frame rate %d/%d is out of range",
                                          ost.FileIndex, ost.StreamIndex, enc->time_base.den, enc->time_base.num));
      if (enc->framerate.num <= 0) enc->framerate = av_inv_q(enc->time_base);
    }

    if (enc->codec_type == AVMEDIA_TYPE_SUBTITLE) {
      // A text subtitle encoder writes in the styles its source decoder declares: that decoder is
      // opened first so that its header can be handed over.
      TInputStreamState& source = *Run->InputStreamTable[ost.SourceIndex];
      if (!ff::avcodec_is_open(source.Decoder)) TESSIVANE_TRY(OpenDecoder(source));
      const AVCodecContext* dec = source.Decoder;
      if (dec->subtitle_header && dec->subtitle_header_size > 0 && !enc->subtitle_header) {
        enc->subtitle_header = static_cast<uint8_t*>(ff::av_mallocz(dec->subtitle_header_size + 1));
        if (!enc->subtitle_header) return TStatus::Refused("av_mallocz fail");
        std::memcpy(enc->subtitle_header, dec->subtitle_header, dec->subtitle_header_size);
        enc->subtitle_header_size = dec->subtitle_header_size;
      }
      if (enc->time_base.num <= 0 || enc->time_base.den <= 0) enc->time_base = AVRational{1, 1000};
    }
    AVDictionary* threadOptions = nullptr;
    if (threads == kAutoThreads)
      ApplyCodecThreads(enc, codec, RunCodecThreads.Encoder, RunCodecThreads.Lookahead, &threadOptions);
    AddPrivateOptions(PrivateOptions, codec->priv_class, &threadOptions);
    int result;
    LastLibraryError.clear();
    {
      std::lock_guard<std::mutex> lock(CodecLock());
      result = ff::avcodec_open2(enc, codec, &threadOptions);
      if (result >= 0) OpenEncoders.insert(OpenEncoders.begin(), enc);
    }
    ff::av_dict_free(&threadOptions);
    if (result < 0)
      return TStatus::Refused(RunFormat("Error while opening codec for output stream #%d.%d - maybe incorrect "
                                        "parameters such as bit_rate, rate, width or height",
                                        ost.FileIndex, ost.StreamIndex) +
                              LibraryCause());
    Run->Write.ExtraSize += enc->extradata_size;
    ff::avcodec_parameters_from_context(ost.Stream->codecpar, enc);
    // What the encoder declares about its stream (the rate-control buffer and bit-rate limits
    // above all) goes to the stream too: the MPEG muxers size their buffers from it.
    for (int i = 0; i < enc->nb_coded_side_data; ++i) {
      const AVPacketSideData& sd = enc->coded_side_data[i];
      uint8_t* dst = ff::av_stream_new_side_data(ost.Stream, sd.type, sd.size);
      if (!dst) return TStatus::Refused("av_mallocz fail");
      std::memcpy(dst, sd.data, sd.size);
    }
    ost.Stream->time_base = enc->time_base;
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
      ost.Stream->avg_frame_rate = av_inv_q(enc->time_base);
      ost.Stream->sample_aspect_ratio = enc->sample_aspect_ratio;
    }
    if (enc->codec_type == AVMEDIA_TYPE_AUDIO) {
      ost.WholeBlocks = enc->frame_size <= 1 || (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
      ost.SmallLastFrame = (codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0;
    }
  }

  for (auto& istPtr : Run->InputStreamTable) {
    TInputStreamState& ist = *istPtr;
    if (ist.DecodingNeeded && !ff::avcodec_is_open(ist.Decoder)) TESSIVANE_TRY(OpenDecoder(ist));
  }
  return {};
}

TStatus TCustomFFmpeg::OpenDecoder(TInputStreamState& ist) {
  AVCodecContext* dec = ist.Decoder;
  const AVCodec* codec = ff::avcodec_find_decoder(dec->codec_id);
  if (!codec)
    return TStatus::Refused(RunFormat("Unsupported codec (id=%d) for input stream #%d.%d",
                                      static_cast<int>(dec->codec_id), ist.FileIndex, ist.StreamIndex));
  dec->pkt_timebase = ist.Stream->time_base;
  // No decoded picture may be larger than a conversion takes (the decoder refuses the frame).
  if (dec->codec_type == AVMEDIA_TYPE_VIDEO) dec->max_pixels = int64_t{kMaxPictureSide} * kMaxPictureSide;
  if (threads == kAutoThreads) ApplyCodecThreads(dec, codec, RunCodecThreads.Decoder, -1, nullptr);
  // A slide show is decoded on one thread: the frame threads of the MPEG-4 decoder give its
  // pictures the time of the picture before (one frame late is nothing at 25 fps, but 100 s at
  // 0.01 fps), and a few pictures a minute need no second thread.
  if (dec->codec_type == AVMEDIA_TYPE_VIDEO && IsSlideShow(ist.Stream)) dec->thread_count = 1;
  // A picture larger than its codec's players take is mostly a damaged size field: the decoder
  // would conceal the missing macroblocks of the whole claimed area, a quarter of a second for
  // each 4095x3904 picture around 480x576 of real slices. Intact pictures need no concealment.
  if (dec->codec_type == AVMEDIA_TYPE_VIDEO && BeyondPlayerLimit(dec->codec_id, dec->width, dec->height))
    dec->error_concealment = 0;
  int result;
  LastLibraryError.clear();
  {
    std::lock_guard<std::mutex> lock(CodecLock());
    result = ff::avcodec_open2(dec, codec, nullptr);
    if (result >= 0) OpenDecoders.insert(OpenDecoders.begin(), dec);
  }
  if (result < 0)
    return TStatus::Refused(
        RunFormat("Error while opening codec for input stream #%d.%d", ist.FileIndex, ist.StreamIndex) +
        LibraryCause());
  ist.Frame.reset(ff::av_frame_alloc());
  if (!ist.Frame) return TStatus::Refused("av_mallocz fail");
  return {};
}

TStatus TCustomFFmpeg::CopyMetaData() {
  // The header fields the engine knows, under their 5.1 tag names (old and new spellings).
  static const char* const kKeys[] = {"title", "author", "artist", "copyright", "comment",
                                      "album", "year",   "date",   "track",     "genre"};
  for (int m = 0; m < MetaDataMapCount; ++m) {
    const TMetaDataMap& map = MetaDataMaps[m];
    if (map.OutputFileIndex < 0 || map.OutputFileIndex >= OutputFileCount)
      return TStatus::Refused(RunFormat("Invalid output file index %d map_meta_data(%d,%d)", map.OutputFileIndex,
                                        map.OutputFileIndex, map.InputFileIndex));
    if (map.InputFileIndex < 0 || map.InputFileIndex >= InputFileCount)
      return TStatus::Refused(RunFormat("Invalid input file index %d map_meta_data(%d,%d)", map.InputFileIndex,
                                        map.OutputFileIndex, map.InputFileIndex));
    const AVFormatContext* in = InputFiles[map.InputFileIndex].get();
    AVFormatContext* out = OutputFiles[map.OutputFileIndex].get();
    for (const char* key : kKeys) {
      const AVDictionaryEntry* entry = ff::av_dict_get(in->metadata, key, nullptr, 0);
      if (!entry) continue;
      std::string value = entry->value;
      value.resize(std::min<size_t>(value.size(), std::strcmp(key, "genre") == 0 ? 31 : 511));
      ff::av_dict_set(&out->metadata, key, value.c_str(), 0);
    }
  }
  return {};
}

TStatus TCustomFFmpeg::WriteHeaders() {
  // Bitstream filters first: the stream must describe what the last filter gives out.
  for (auto& ost : Run->OutputStreamTable) {
    // Each filter sees what the one before it gives out. A filter that cannot work on the stream
    // is logged and left out of the chain.
    const AVCodecParameters* parameters = ost->Stream->codecpar;
    AVRational timeBase = ost->Stream->time_base;
    for (size_t j = 0; j < ost->Filters.size();) {
      AVBSFContext* filter = ost->Filters[j].get();
      ff::avcodec_parameters_copy(filter->par_in, parameters);
      filter->time_base_in = timeBase;
      const int result = ff::av_bsf_init(filter);
      if (result < 0) {
        if (LogConnected())
          DoLog(kLogError,
                OpenErrorText(RunFormat("%s failed for stream %d, codec %s", ost->FilterNames[j].c_str(),
                                        ost->StreamIndex, ost->Encoder->codec ? ost->Encoder->codec->name : "copy"),
                              result));
        ost->Filters.erase(ost->Filters.begin() + static_cast<ptrdiff_t>(j));
        ost->FilterNames.erase(ost->FilterNames.begin() + static_cast<ptrdiff_t>(j));
        continue;
      }
      parameters = filter->par_out;
      timeBase = filter->time_base_out;
      ++j;
    }
    if (parameters != ost->Stream->codecpar) ff::avcodec_parameters_copy(ost->Stream->codecpar, parameters);
    ost->FiltersReady = true;
  }
  bool sdp = OutputFileCount > 0;
  for (int k = 0; k < OutputFileCount; ++k) {
    AVFormatContext* oc = OutputFiles[k].get();
    // A refusal names its cause: the libraries' own line for it, else the system's error text.
    const auto refused = [&](int code) {
      std::string cause = LibraryCause();
      if (cause.empty()) cause = WriteFailureCause(k, code);
      return TStatus::Refused(
          RunFormat("Could not write header for output file #%d (incorrect codec parameters ?)", k) + cause);
    };
    LastLibraryError.clear();
    AVDictionary* muxerOptions = nullptr;
    AddPrivateOptions(PrivateOptions, oc->oformat->priv_class, &muxerOptions);
    const int initialised = ff::avformat_init_output(oc, &muxerOptions);
    ff::av_dict_free(&muxerOptions);
    if (initialised < 0) return refused(initialised);
    FinishHeaderMetaData(oc);
    LastLibraryError.clear();
    if (const int written = ff::avformat_write_header(oc, nullptr); written < 0) return refused(written);
    sdp = sdp && std::strcmp(oc->oformat->name, "rtp") == 0;
  }
  if (sdp && LogConnected()) {
    char text[2048] = {0};
    std::vector<AVFormatContext*> files;
    for (int k = 0; k < OutputFileCount; ++k) files.push_back(OutputFiles[k].get());
    ff::av_sdp_create(files.data(), OutputFileCount, text, sizeof text);
    std::string trimmed = text;
    const size_t first = trimmed.find_first_not_of(" \t\r\n");
    const size_t last = trimmed.find_last_not_of(" \t\r\n");
    trimmed = first == std::string::npos ? std::string() : trimmed.substr(first, last - first + 1);
    DoLog(kLogInfo, "SDP: " + trimmed);
  }
  return {};
}

}  // namespace tessivane
