// What an output takes over from the first input's own description when asked to
// (carry_metadata, date_from_file) and what it leaves out (strip_metadata): container tags, the
// recording time, chapters and the cover picture of audio files.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/CustomFFmpeg.h"
#include "engine/StreamSetup.h"
#include "engine/TranscodeRun.h"
#include "engine/TranscodeSupport.h"

namespace tessivane {

namespace {

// Tags that describe the source's own container or encoding rather than its content: the
// output's muxer writes its own (brands), or they would be wrong for a new encoding (gapless
// playback and loudness of the source's encoder). "encoder" is handled apart, after the muxer's
// set-up, which would otherwise replace it.
bool IsStructuralTag(std::string_view key) {
  static constexpr std::string_view kKeys[] = {"major_brand", "minor_version", "compatible_brands",
                                               "encoder",     "iTunSMPB",      "iTunNORM"};
  return std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys);
}

bool IsOneOf(const char* name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), std::string_view(name)) != names.end();
}

// The QuickTime family writes chapters (a chapter track and the Nero "chpl" list).
bool TakesChapters(const AVOutputFormat* format) { return IsOneOf(format->name, {"mp4", "mov", "ipod"}); }

// Containers that hold a cover picture of an audio file: ID3 "APIC" (mp3) and the "covr" atom.
bool TakesCoverPicture(const AVOutputFormat* format) { return IsOneOf(format->name, {"mp3", "mp4", "mov", "ipod"}); }

const AVStream* FindCoverPicture(const AVFormatContext* ic) {
  for (unsigned s = 0; s < ic->nb_streams; ++s) {
    const AVStream* st = ic->streams[s];
    if (!IsCoverPicture(st) || st->attached_pic.size <= 0) continue;
    const AVCodecID id = st->codecpar->codec_id;
    if (id == AV_CODEC_ID_MJPEG || id == AV_CODEC_ID_PNG) return st;
  }
  return nullptr;
}

bool HasVideoStream(const AVFormatContext* oc) {
  for (unsigned s = 0; s < oc->nb_streams; ++s)
    if (oc->streams[s]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) return true;
  return false;
}

// The input's chapters that fall inside [start_us, start_us + length_us), moved to start at 0.
TStatus CarryChapters(const AVFormatContext* ic, AVFormatContext* oc, int64_t start_us, int64_t length_us) {
  const int64_t end_us = length_us == std::numeric_limits<int64_t>::max() ? length_us : start_us + length_us;
  for (unsigned c = 0; c < ic->nb_chapters; ++c) {
    const AVChapter* in = ic->chapters[c];
    const int64_t offset = ff::av_rescale_q(start_us, run::kMicroseconds, in->time_base);
    const int64_t last = end_us == std::numeric_limits<int64_t>::max()
                             ? in->end
                             : std::min(in->end, ff::av_rescale_q(end_us, run::kMicroseconds, in->time_base));
    const int64_t first = std::max(in->start, offset);
    if (last <= first) continue;
    auto* out = static_cast<AVChapter*>(ff::av_mallocz(sizeof(AVChapter)));
    if (!out) return TStatus::Refused("av_mallocz fail");
    void* grown = ff::av_realloc(oc->chapters, (oc->nb_chapters + 1) * sizeof(AVChapter*));
    if (!grown) {
      ff::av_free(out);
      return TStatus::Refused("av_mallocz fail");
    }
    oc->chapters = static_cast<AVChapter**>(grown);
    oc->chapters[oc->nb_chapters++] = out;  // freed with the format context from here on
    out->id = in->id;
    out->time_base = in->time_base;
    out->start = first - offset;
    out->end = last - offset;
    if (ff::av_dict_copy(&out->metadata, in->metadata, 0) < 0) return TStatus::Refused("av_mallocz fail");
  }
  return {};
}

}  // namespace

TStatus TTranscodeRun::CarryMetaData() {
  if (Settings.strip_metadata || !Settings.carry_metadata || Files.InputFileCount < 1 || !Files.InputFiles[0]) return {};
  const AVFormatContext* ic = Files.InputFiles[0].get();
  for (int k = 0; k < Files.OutputFileCount; ++k) {
    AVFormatContext* oc = Files.OutputFiles[k].get();
    // Tags set for this conversion (title, timestamp ...) stay; the source fills the rest.
    const AVDictionaryEntry* tag = nullptr;
    while ((tag = ff::av_dict_get(ic->metadata, "", tag, AV_DICT_IGNORE_SUFFIX)))
      if (!IsStructuralTag(tag->key)) ff::av_dict_set(&oc->metadata, tag->key, tag->value, AV_DICT_DONT_OVERWRITE);

    if (Settings.date_from_file && !ff::av_dict_get(oc->metadata, "creation_time", nullptr, 0)) {
      struct stat facts {};
      if (ic->url && ::stat(ic->url, &facts) == 0)
        ff::av_dict_set(&oc->metadata, "creation_time", CreationTimeText(facts.st_mtim.tv_sec).c_str(), 0);
    }

    if (TakesChapters(oc->oformat) && oc->nb_chapters == 0) TESSIVANE_TRY(CarryChapters(ic, oc, Settings.ss, Settings.t));

    // Audio-only outputs keep the album art; a video output has its own pictures.
    const AVStream* cover = FindCoverPicture(ic);
    if (cover && TakesCoverPicture(oc->oformat) && !HasVideoStream(oc) &&
        oc->nb_streams < static_cast<unsigned>(kMaxStreams)) {
      AVStream* st = ff::avformat_new_stream(oc, nullptr);
      if (!st || ff::avcodec_parameters_copy(st->codecpar, cover->codecpar) < 0)
        return TStatus::Refused("av_mallocz fail");
      st->codecpar->codec_tag = 0;
      st->disposition = AV_DISPOSITION_ATTACHED_PIC;
      st->time_base = AVRational{1, 90000};
      Write.CoverStreams.push_back({k, st->index, cover});
    }
  }
  return {};
}

void TTranscodeRun::FinishHeaderMetaData(AVFormatContext* oc) {
  if (Settings.strip_metadata) {
    // The QuickTime family names the libraries as the writer on its own unless asked for an
    // exact file.
    if (IsOneOf(oc->oformat->name, {"mp4", "mov", "ipod", "3gp", "3g2", "psp"})) oc->flags |= AVFMT_FLAG_BITEXACT;
    ff::av_dict_free(&oc->metadata);
    for (unsigned s = 0; s < oc->nb_streams; ++s) {
      AVStream* st = oc->streams[s];
      // The language says how to play the stream; it is no description of the recording.
      const AVDictionaryEntry* lang = ff::av_dict_get(st->metadata, "language", nullptr, 0);
      const std::string language = lang ? lang->value : "";
      ff::av_dict_free(&st->metadata);
      if (!language.empty()) ff::av_dict_set(&st->metadata, "language", language.c_str(), 0);
    }
    return;
  }
  if (!Settings.carry_metadata || Files.InputFileCount < 1 || !Files.InputFiles[0]) return;
  // Containers that write the tag take the source's; the QuickTime family writes the libraries'
  // name whatever the tag says.
  if (const AVDictionaryEntry* encoder = ff::av_dict_get(Files.InputFiles[0]->metadata, "encoder", nullptr, 0))
    ff::av_dict_set(&oc->metadata, "encoder", encoder->value, 0);
}

TStatus TTranscodeRun::WriteCoverPictures() {
  for (const TCoverStream& cover : Write.CoverStreams) {
    PacketPtr packet = PacketPtr::Alloc();
    if (!packet || ff::av_packet_ref(packet.get(), &cover.Source->attached_pic) < 0)
      return TStatus::Refused("av_mallocz fail");
    packet->stream_index = cover.StreamIndex;
    packet->pts = packet->dts = 0;
    packet->duration = 0;
    packet->flags |= AV_PKT_FLAG_KEY;
    const int result = ff::av_interleaved_write_frame(Files.OutputFiles[cover.FileIndex].get(), packet.get());
    if (result < 0) return TStatus::Refused(OpenErrorText("av_interleaved_write_frame()", result));
  }
  return {};
}

}  // namespace tessivane
