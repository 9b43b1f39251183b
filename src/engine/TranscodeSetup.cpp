// The first half of a run: the run object itself, run tables, the choice of the input stream
// behind each output stream, what every output stream needs (copy or encode; the video plan is
// VideoPlan.cpp, the two-pass statistics PassStatistics.cpp, the codecs' opening
// CodecOpening.cpp), metadata and headers.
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

std::string TTranscodeRun::RunFormat(const char* format, ...) const {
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
void TTranscodeRun::PrepareDecodedPicture(TInputStreamState& ist, AVFrame* picture) {
  PrepareHookedPicture(Engine, Picture.Hooks, ist, picture);
}

TTranscodeRun::TTranscodeRun(const TEngineSettings& settings, TOpenFiles& files, TCustomFFmpeg& engine)
    : Settings(settings), Files(files), Engine(engine), SwsFlags(settings.sws_flags) {}

TStatus TTranscodeRun::Execute() {
  TESSIVANE_TRY(TranscodeSetup());
  return TranscodeLoop();
}

TRunResult TTranscodeRun::TakeResult() {
  Result.Totals = {Write.VideoSize, Write.AudioSize, Write.ExtraSize, Picture.DupFrames, Picture.DropFrames};
  return std::move(Result);
}

void TCustomFFmpeg::Transcode() {
  // The run lives exactly as long as this call; the engine sees it through Run meanwhile. Its
  // result stays readable in LastRun afterwards, whatever the way out.
  TTranscodeRun run(*this, Files, *this);
  struct TRunScope {
    TCustomFFmpeg& engine;
    TTranscodeRun& run;
    TRunScope(TCustomFFmpeg& e, TTranscodeRun& r) : engine(e), run(r) { engine.Run = &run; }
    ~TRunScope() {
      engine.Run = nullptr;
      engine.LastRun = run.TakeResult();
    }
  };
  // The boundary of the run: every refusal of its steps is raised here.
  try {
    TStatus status;
    {
      TRunScope scope(*this, run);
      status = run.Execute();
    }
    if (status) Finished = LastRun.Finished;
    status.RaiseIfRefused();
  } catch (const std::bad_alloc&) {
    throw FFMpegException("av_mallocz fail");
  }
}

int TTranscodeRun::FindProgramStream(int programId, int kind) {
  for (int i = 0; i < Files.InputFileCount; ++i) {
    const AVFormatContext* ic = Files.InputFiles[i].get();
    for (unsigned p = 0; p < ic->nb_programs; ++p) {
      const AVProgram* program = ic->programs[p];
      if (program->id != programId) continue;
      for (unsigned k = 0; k < program->nb_stream_indexes; ++k) {
        const int candidate = InputFileTable[i].FirstStream + static_cast<int>(program->stream_index[k]);
        if (candidate >= static_cast<int>(InputStreamTable.size())) continue;
        const TInputStreamState& ist = *InputStreamTable[candidate];
        if (ist.Discard && ist.Stream->codecpar->codec_type == kind) return candidate;
      }
    }
  }
  return -1;
}


TStatus TTranscodeRun::TranscodeSetup() {
  // 1-2: input files and streams.
  InputFileTable.assign(Files.InputFileCount, TInputFileState{});
  int inputStreams = 0;
  for (int i = 0; i < Files.InputFileCount; ++i) {
    InputFileTable[i].FirstStream = inputStreams;
    InputFileTable[i].StreamCount = static_cast<int>(Files.InputFiles[i]->nb_streams);
    InputFileTable[i].TsOffset = Files.InputTsOffsets[i];
    inputStreams += InputFileTable[i].StreamCount;
  }
  // A sound-only output starts at its first sound: a source whose sound starts long after its
  // picture (a disc clip whose audio comes 93 s late) would give a file that leads with nothing,
  // which players of other stacks refuse. Not where the job keeps or shifts the timestamps.
  bool soundOnly = Files.OutputFileCount > 0;
  for (int f = 0; f < Files.OutputFileCount && soundOnly; ++f)
    for (unsigned k = 0; Files.OutputFiles[f] && k < Files.OutputFiles[f]->nb_streams && soundOnly; ++k)
      soundOnly = Files.OutputStreams[f][k].Codec && Files.OutputStreams[f][k].Codec->codec_type == AVMEDIA_TYPE_AUDIO;
  for (int i = 0; soundOnly && !Settings.copyts && i < Files.InputFileCount; ++i) {
    const AVFormatContext* ic = Files.InputFiles[i].get();
    const int64_t fileStart = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
    if (Files.InputTsOffsets[i] == -fileStart) InputFileTable[i].TsOffset -= SoundLeadUs(ic);
  }
  for (int i = 0; i < Files.InputFileCount; ++i) {
    AVFormatContext* ic = Files.InputFiles[i].get();
    for (int k = 0; k < InputFileTable[i].StreamCount; ++k) {
      auto ist = std::make_unique<TInputStreamState>();
      ist->Stream = ic->streams[k];
      ist->FileIndex = i;
      ist->StreamIndex = k;
      ist->Discard = 1;
      ist->Decoder = Files.InputCodec(i, k);
      if (!ist->Decoder) return TStatus::Refused(RunFormat("Could not find input stream #%d.%d", i, k));
      if (Files.InputRateEmu[i]) {
        ist->RateEmulation = 1;
        ist->RateEmuStart = ff::av_gettime();
        ist->RateEmuFrames = 0;
      }
      InputStreamTable.push_back(std::move(ist));
    }
  }

  // 3: output streams.
  int outputStreams = 0;
  for (int k = 0; k < Files.OutputFileCount; ++k) {
    if (!Files.OutputFiles[k] || Files.OutputFiles[k]->nb_streams == 0)
      return TStatus::Refused("Output file does not contain any stream");
    outputStreams += static_cast<int>(Files.OutputFiles[k]->nb_streams);
  }

  // 4-5: stream maps.
  if (Settings.StreamMapCount >= 1 && Settings.StreamMapCount != outputStreams)
    return TStatus::Refused("Number of stream maps must match number of output streams");
  for (int n = 0; n < Settings.StreamMapCount; ++n) {
    const TStreamMap& map = Settings.StreamMaps[n];
    if (map.FileIndex < 0 || map.FileIndex >= Files.InputFileCount || map.StreamIndex < 0 ||
        map.StreamIndex >= InputFileTable[map.FileIndex].StreamCount)
      return TStatus::Refused(RunFormat("Could not find input stream #%d.%d", map.FileIndex, map.StreamIndex));
    if (map.SyncFileIndex < 0 || map.SyncFileIndex >= Files.InputFileCount || map.SyncStreamIndex < 0 ||
        map.SyncStreamIndex >= InputFileTable[map.SyncFileIndex].StreamCount)
      return TStatus::Refused(RunFormat("Could not find sync stream #%d.%d", map.SyncFileIndex, map.SyncStreamIndex));
  }

  // 6-7: output stream records and their sources.
  Result.Streams.clear();
  for (int k = 0; k < Files.OutputFileCount; ++k) {
    AVFormatContext* oc = Files.OutputFiles[k].get();
    for (unsigned i = 0; i < oc->nb_streams; ++i) {
      auto ost = std::make_unique<TOutputStreamState>();
      ost->FileIndex = k;
      ost->StreamIndex = static_cast<int>(i);
      ost->Stream = oc->streams[i];
      ost->File = oc;
      TOutputStreamSetup* setup = Files.OutputStreamSetup(k, static_cast<int>(i));
      if (!setup || !setup->Codec) return TStatus::Refused("invalid codec_type of output stream");
      ost->Encoder = setup->Codec.get();
      OutputStreamTable.push_back(std::move(ost));
    }
  }
  TESSIVANE_TRY(ChooseSources());

  // 8: what each output stream needs.
  for (auto& ost : OutputStreamTable) TESSIVANE_TRY(PrepareOutputStream(*ost));

  // 10-11: descriptions and the mapping.
  for (int k = 0; k < Files.OutputFileCount; ++k) ff::av_dump_format(Files.OutputFiles[k].get(), k, Files.OutputFiles[k]->url, 1);
  if (Settings.v >= 0 && Engine.LogConnected()) {
    Engine.DoLog(kLogInfo, "Stream mapping:");
    for (const auto& ost : OutputStreamTable) {
      const TInputStreamState& source = *InputStreamTable[ost->SourceIndex];
      Engine.DoLog(kLogInfo, RunFormat("  Stream #%d.%d -> #%d.%d", source.FileIndex, source.StreamIndex, ost->FileIndex,
                                ost->StreamIndex));
      if (ost->SyncIndex != ost->SourceIndex) {
        const TInputStreamState& sync = *InputStreamTable[ost->SyncIndex];
        Engine.DoLog(kLogInfo, RunFormat(" [sync #%d.%d]", sync.FileIndex, sync.StreamIndex));
      }
    }
  }

  // 12-14: codecs and clocks.
  TESSIVANE_TRY(OpenEncodersAndDecoders());
  for (auto& ist : InputStreamTable) {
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

TStatus TTranscodeRun::ChooseSources() {
  const auto describeOutput = [this](int file) {
    ff::av_dump_format(Files.OutputFiles[file].get(), file, Files.OutputFiles[file]->url, 1);
  };
  int n = 0;
  for (auto& ostPtr : OutputStreamTable) {
    TOutputStreamState& ost = *ostPtr;
    const int kind = ost.Encoder->codec_type;
    int source = -1;
    const TOutputStreamSetup* bound = Files.OutputStreamSetup(ost.FileIndex, ost.StreamIndex);
    if (Settings.StreamMapCount == 0 && bound && bound->SourceFile >= 0 && bound->SourceFile < Files.InputFileCount &&
        bound->SourceStream >= 0 && bound->SourceStream < InputFileTable[bound->SourceFile].StreamCount) {
      // A stream made for one chosen track of the source (audio_tracks, subtitles copy).
      source = InputFileTable[bound->SourceFile].FirstStream + bound->SourceStream;
    } else if (Settings.StreamMapCount > 0) {
      const TStreamMap& map = Settings.StreamMaps[n];
      source = InputFileTable[map.FileIndex].FirstStream + map.StreamIndex;
      if (InputStreamTable[source]->Stream->codecpar->codec_type != kind) {
        describeOutput(ost.FileIndex);
        return TStatus::Refused(RunFormat("Codec type mismatch for mapping #%d.%d -> #%d.%d", map.FileIndex,
                                          map.StreamIndex, ost.FileIndex, ost.StreamIndex));
      }
    } else if (Settings.programid != 0) {
      source = FindProgramStream(Settings.programid, kind);
    } else {
      // File by file: the stream the job list row stands for first, then the others in order (a
      // cover picture is no video).
      for (int f = 0; f < Files.InputFileCount && source < 0; ++f) {
        const TInputFileState& file = InputFileTable[f];
        const int preferred = DefaultStreamOfKind(Files.InputFiles[f].get(), kind);
        if (preferred >= 0 && InputStreamTable[file.FirstStream + preferred]->Discard)
          source = file.FirstStream + preferred;
        for (int k = 0; k < file.StreamCount && source < 0; ++k) {
          const TInputStreamState& candidate = *InputStreamTable[file.FirstStream + k];
          if (candidate.Discard && candidate.Stream->codecpar->codec_type == kind && !IsCoverPicture(candidate.Stream))
            source = file.FirstStream + k;
        }
      }
      if (source < 0)
        for (size_t j = InputStreamTable.size(); j-- > 0 && source < 0;)
          if (InputStreamTable[j]->Stream->codecpar->codec_type == kind) source = static_cast<int>(j);
    }
    if (source < 0) {
      describeOutput(ost.FileIndex);
      return TStatus::Refused(
          RunFormat("Could not find input stream matching output stream #%d.%d", ost.FileIndex, ost.StreamIndex));
    }
    ost.SourceIndex = source;
    InputStreamTable[source]->Discard = 0;
    if (Settings.StreamMapCount > 0) {
      const TStreamMap& map = Settings.StreamMaps[n];
      ost.SyncIndex = InputFileTable[map.SyncFileIndex].FirstStream + map.SyncStreamIndex;
    } else {
      ost.SyncIndex = source;
    }
    ++n;
  }
  return {};
}

TStatus TTranscodeRun::PrepareOutputStream(TOutputStreamState& ost) {
  TInputStreamState& ist = *InputStreamTable[ost.SourceIndex];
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

  const TOutputStreamSetup* setup = Files.OutputStreamSetup(ost.FileIndex, ost.StreamIndex);
  // A chosen track keeps its title ("Director's commentary") unless the job strips the tags.
  if (setup->SourceStream >= 0 && !Settings.strip_metadata && !ff::av_dict_get(out->metadata, "title", nullptr, 0))
    if (const AVDictionaryEntry* name = ff::av_dict_get(in->metadata, "title", nullptr, 0))
      ff::av_dict_set(&out->metadata, "title", name->value, 0);
  bool copy = setup->StreamCopy;
  if (!copy && Settings.copy_compatible) {
    const std::string misfit = StreamMisfit(ost, ist, *setup);
    copy = misfit.empty();
    Engine.LogInfo(
        copy ? RunFormat("Stream #%d.%d fits as it is: copied", ost.FileIndex, ost.StreamIndex)
             : RunFormat("Stream #%d.%d is encoded, not copied (%s)", ost.FileIndex, ost.StreamIndex, misfit.c_str()));
  }
  Result.Streams.push_back({ost.FileIndex, ost.StreamIndex, ost.Encoder->codec_type, copy});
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

TStatus TTranscodeRun::PrepareStreamCopy(TOutputStreamState& ost, TInputStreamState& ist) {
  AVStream* out = ost.Stream;
  const AVStream* in = ist.Stream;
  AVCodecContext* enc = ost.Encoder;
  const int kind = in->codecpar->codec_type;
  // A copy the settings asked for refuses what it cannot do; one chosen because the stream fits
  // has been checked for all of it (and takes the window's 255 as no volume change).
  const bool asked = Files.OutputStreamSetup(ost.FileIndex, ost.StreamIndex)->StreamCopy;

  if (kind == AVMEDIA_TYPE_VIDEO) {
    if (Engine.OnCustomHook) return TStatus::Refused("-vcodec copy and CustomHook are incompatible (frames are not decoded)");
    if (Settings.UsingVhook) return TStatus::Refused("-vcodec copy and -vhook are incompatible (frames are not decoded)");
  } else if (kind == AVMEDIA_TYPE_AUDIO) {
    if (Settings.vol != 256 && asked) return TStatus::Refused("-acodec copy and -vol are incompatible (frames are not decoded)");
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

TStatus TTranscodeRun::PrepareEncoder(TOutputStreamState& ost, TInputStreamState& ist) {
  AVCodecContext* enc = ost.Encoder;
  AVCodecContext* dec = ist.Decoder;
  switch (enc->codec_type) {
    case AVMEDIA_TYPE_AUDIO: {
      AVFifo* fifo = ff::av_fifo_alloc2(1024, 1, AV_FIFO_FLAG_AUTO_GROW);
      if (!fifo) return TStatus::Refused("av_fifo_init fail");
      ost.Fifo.reset(fifo);
      ost.AudioResample = (dec->sample_rate != enc->sample_rate || Settings.async > 1) ? 1 : 0;
      ist.DecodingNeeded = 1;
      ost.EncodingNeeded = 1;
      break;
    }
    case AVMEDIA_TYPE_VIDEO:
      TESSIVANE_TRY(PrepareVideoPlan(ost, ist));
      SetSyncBounds(ost, ist);
      ost.EncodingNeeded = 1;
      ist.DecodingNeeded = 1;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      ost.EncodingNeeded = 1;
      ist.DecodingNeeded = 1;
      break;
    default:
      return TStatus::Refused("invalid codec_type of output stream");
  }

  // Two-pass statistics.
  return OpenPassStatistics(ost);
}



TStatus TTranscodeRun::CopyMetaData() {
  // The header fields the engine knows, under their 5.1 tag names (old and new spellings).
  static const char* const kKeys[] = {"title", "author", "artist", "copyright", "comment",
                                      "album", "year",   "date",   "track",     "genre"};
  for (int m = 0; m < Settings.MetaDataMapCount; ++m) {
    const TMetaDataMap& map = Settings.MetaDataMaps[m];
    if (map.OutputFileIndex < 0 || map.OutputFileIndex >= Files.OutputFileCount)
      return TStatus::Refused(RunFormat("Invalid output file index %d map_meta_data(%d,%d)", map.OutputFileIndex,
                                        map.OutputFileIndex, map.InputFileIndex));
    if (map.InputFileIndex < 0 || map.InputFileIndex >= Files.InputFileCount)
      return TStatus::Refused(RunFormat("Invalid input file index %d map_meta_data(%d,%d)", map.InputFileIndex,
                                        map.OutputFileIndex, map.InputFileIndex));
    const AVFormatContext* in = Files.InputFiles[map.InputFileIndex].get();
    AVFormatContext* out = Files.OutputFiles[map.OutputFileIndex].get();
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

TStatus TTranscodeRun::WriteHeaders() {
  // Bitstream filters first: the stream must describe what the last filter gives out.
  for (auto& ost : OutputStreamTable) {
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
        if (Engine.LogConnected())
          Engine.DoLog(kLogError,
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
  bool sdp = Files.OutputFileCount > 0;
  for (int k = 0; k < Files.OutputFileCount; ++k) {
    AVFormatContext* oc = Files.OutputFiles[k].get();
    // A refusal names its cause: the libraries' own line for it, else the system's error text.
    const auto refused = [&](int code) {
      std::string cause = Engine.LibraryCause();
      if (cause.empty()) cause = Engine.WriteFailureCause(k, code);
      return TStatus::Refused(
          RunFormat("Could not write header for output file #%d (incorrect codec parameters ?)", k) + cause);
    };
    Engine.LastLibraryError.clear();
    AVDictionary* muxerOptions = nullptr;
    AddPrivateOptions(Settings.PrivateOptions, oc->oformat->priv_class, &muxerOptions);
    const int initialised = ff::avformat_init_output(oc, &muxerOptions);
    ff::av_dict_free(&muxerOptions);
    if (initialised < 0) return refused(initialised);
    FinishHeaderMetaData(oc);
    Engine.LastLibraryError.clear();
    if (const int written = ff::avformat_write_header(oc, nullptr); written < 0) return refused(written);
    sdp = sdp && std::strcmp(oc->oformat->name, "rtp") == 0;
  }
  if (sdp && Engine.LogConnected()) {
    char text[2048] = {0};
    std::vector<AVFormatContext*> files;
    for (int k = 0; k < Files.OutputFileCount; ++k) files.push_back(Files.OutputFiles[k].get());
    ff::av_sdp_create(files.data(), Files.OutputFileCount, text, sizeof text);
    std::string trimmed = text;
    const size_t first = trimmed.find_first_not_of(" \t\r\n");
    const size_t last = trimmed.find_last_not_of(" \t\r\n");
    trimmed = first == std::string::npos ? std::string() : trimmed.substr(first, last - first + 1);
    Engine.DoLog(kLogInfo, "SDP: " + trimmed);
  }
  return {};
}

}  // namespace tessivane
