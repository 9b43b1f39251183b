/*
 * Lists when each picture of a file's default video stream is shown and which pictures are keys,
 * by reading packets without decoding them. ReadVideoTimeline opens the file, picks the stream,
 * collects times in packet order, then sorts them and turns key times into indexes. A failure on
 * the way returns early with Problem set. The two time methods rely on the time base and file
 * start stored there.
 */
#include "probe/VideoTimeline.h"

#include <algorithm>
#include <mutex>

#include "medialib/CodecLock.h"
#include "medialib/FFmpegHeaders.h"
#include "medialib/MediaLib.h"
#include "medialib/Owners.h"
#include "probe/AVProbe.h"
#include "probe/MediaChecks.h"

namespace tessivane {

// With a 1/90000 time base, a time of 183600 is 2040000 us; a file start of 2000000 leaves 40000.
// An index past the end throws.
int64_t TVideoTimeline::PictureUs(std::size_t index) const {
  return ff::av_rescale_q(Pictures.at(index), AVRational{TimeBaseNum, TimeBaseDen}, AV_TIME_BASE_Q) - FileStartUs;
}

// Pictures at 0, 40000 and 80000 us give 120000. A single picture has no step to borrow, so its
// own time is returned.
int64_t TVideoTimeline::LengthUs() const {
  const std::size_t count = Pictures.size();
  if (count == 0) return -1;
  const int64_t last = PictureUs(count - 1);
  return count > 1 ? last + (last - PictureUs(count - 2)) : last;
}

TVideoTimeline ReadVideoTimeline(const std::string& path) {
  TVideoTimeline timeline;
  AVFormatContext* raw = nullptr;
  const std::string library_name = LibraryInputName(path);
  const int opened = ff::avformat_open_input(&raw, library_name.c_str(), nullptr, nullptr);
  if (opened < 0) {
    timeline.Problem = OpenErrorTextWithCause(path, opened);
    return timeline;
  }
  // Owned only from here: a failed open frees its context itself.
  InputFormatContextPtr fc(raw);
  int info;
  {
    // The lock covers just the probe, so the long packet loop below does not hold up other users
    // of it.
    std::lock_guard<std::mutex> lock(CodecLock());
    info = ff::avformat_find_stream_info(fc.get(), nullptr);
  }
  if (info < 0) {
    timeline.Problem = OpenErrorTextWithCause(path, info);
    return timeline;
  }
  const int video = DefaultStreamOfKind(fc.get(), AVMEDIA_TYPE_VIDEO);
  if (video < 0) {
    timeline.Problem = path + ": no video stream";
    return timeline;
  }
  AVStream* stream = fc->streams[video];
  timeline.StreamIndex = video;
  timeline.TimeBaseNum = stream->time_base.num;
  timeline.TimeBaseDen = stream->time_base.den;
  timeline.FileStartUs = fc->start_time != AV_NOPTS_VALUE ? fc->start_time : 0;
  const AVRational rate = stream->r_frame_rate.num > 0 && stream->r_frame_rate.den > 0 ? stream->r_frame_rate
                                                                                         : stream->avg_frame_rate;
  if (rate.num > 0 && rate.den > 0) {
    timeline.FrameRateNum = rate.num;
    timeline.FrameRateDen = rate.den;
  }
  for (unsigned i = 0; i < fc->nb_streams; ++i) {
    if (static_cast<int>(i) == video) continue;
    if (fc->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) timeline.HasSound = true;
    // Tells the demuxer to drop the other streams' packets, which the loop below would skip
    // anyway.
    fc->streams[i]->discard = AVDISCARD_ALL;
  }

  std::vector<int64_t> key_times;
  PacketPtr packet = PacketPtr::Alloc();
  if (!packet) {
    timeline.Problem = "out of memory";
    return timeline;
  }
  while (ff::av_read_frame(fc.get(), packet.get()) >= 0) {
    if (packet->stream_index == video && !(packet->flags & AV_PKT_FLAG_DISCARD)) {
      const int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (time != AV_NOPTS_VALUE) {
        timeline.Pictures.push_back(time);
        if (packet->flags & AV_PKT_FLAG_KEY) key_times.push_back(time);
      }
    }
    ff::av_packet_unref(packet.get());
  }
  // Packets come in decoding order, so times 0, 120, 40, 80 must be sorted. Key indexes are looked
  // up only after sorting and removing duplicates, since both move positions: keys at 0 and 120
  // become 0 and 3.
  std::sort(timeline.Pictures.begin(), timeline.Pictures.end());
  timeline.Pictures.erase(std::unique(timeline.Pictures.begin(), timeline.Pictures.end()), timeline.Pictures.end());
  std::sort(key_times.begin(), key_times.end());
  for (const int64_t time : key_times) {
    const auto at = std::lower_bound(timeline.Pictures.begin(), timeline.Pictures.end(), time);
    const std::size_t index = static_cast<std::size_t>(at - timeline.Pictures.begin());
    if (timeline.Keys.empty() || timeline.Keys.back() != index) timeline.Keys.push_back(index);
  }
  if (timeline.Pictures.empty()) timeline.Problem = path + ": the video stream holds no picture";
  return timeline;
}

}  // namespace tessivane
