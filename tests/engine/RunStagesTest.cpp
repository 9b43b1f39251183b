// The pieces of the pipelined run: the bounded queue between stages (order, bound, close, abort)
// and the stage threads (joined on every way out, failures kept, owner known to the log routing).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/RunPipeline.h"
#include "engine/RunStages.h"
#include "engine/TranscodeSupport.h"
#include "support/Fixtures.h"

namespace tessivane {
namespace {

// A frame handed from one stage to the next shares its planes with the frame it came from, but
// not its side data: the decoder (or the stage before) may drop its reference to those buffers
// on its own thread whenever it likes.
TEST(RunStagesTest, AHandedOnFrameGetsSideDataOfItsOwn) {
  testing::RequireLibraries();
  FramePtr decoded(ff::av_frame_alloc());
  ASSERT_TRUE(decoded);
  decoded->format = AV_PIX_FMT_YUV420P;
  decoded->width = 64;
  decoded->height = 48;
  ASSERT_GE(ff::av_frame_get_buffer(decoded.get(), 0), 0);
  // What an H.264 decoder attaches: the encoder's SEI text (hundreds of bytes), closed captions.
  const struct {
    AVFrameSideDataType type;
    size_t size;
  } kinds[] = {{AV_FRAME_DATA_SEI_UNREGISTERED, 611}, {AV_FRAME_DATA_A53_CC, 9}, {AV_FRAME_DATA_AFD, 1}};
  std::vector<std::vector<uint8_t>> payloads;
  for (const auto& kind : kinds) {
    AVFrameSideData* sd = ff::av_frame_new_side_data(decoded.get(), kind.type, kind.size);
    ASSERT_NE(sd, nullptr);
    std::vector<uint8_t> bytes(kind.size);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + payloads.size() + 1);
    std::copy(bytes.begin(), bytes.end(), sd->data);
    payloads.push_back(std::move(bytes));
  }

  FramePtr handed(ff::av_frame_alloc());
  ASSERT_GE(ff::av_frame_ref(handed.get(), decoded.get()), 0);
  ASSERT_EQ(handed->nb_side_data, 3);
  ASSERT_EQ(handed->side_data[0]->data, decoded->side_data[0]->data);  // a reference shares them
  ASSERT_TRUE(run::OwnSideData(handed.get()));

  ASSERT_EQ(handed->nb_side_data, 3);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const AVFrameSideData* own = handed->side_data[i];
    const AVFrameSideData* source = decoded->side_data[i];
    EXPECT_EQ(own->type, kinds[i].type);
    ASSERT_EQ(own->size, kinds[i].size);
    EXPECT_NE(own->data, source->data);
    EXPECT_EQ(own->data, own->buf->data);
    EXPECT_EQ(ff::av_buffer_get_ref_count(own->buf), 1);
    EXPECT_EQ(ff::av_buffer_get_ref_count(source->buf), 1);  // the source's buffer is not held any more
  }
  // The planes stay shared: nothing but the side data is copied.
  EXPECT_EQ(handed->data[0], decoded->data[0]);
  EXPECT_EQ(ff::av_buffer_get_ref_count(handed->buf[0]), 2);

  // The copies outlive the source frame and its buffers.
  decoded.reset();
  for (int i = 0; i < 3; ++i) {
    const AVFrameSideData* own = handed->side_data[i];
    EXPECT_EQ(std::vector<uint8_t>(own->data, own->data + own->size), payloads[static_cast<size_t>(i)]) << i;
  }
  EXPECT_EQ(ff::av_buffer_get_ref_count(handed->buf[0]), 1);
}

// A work frame kept from picture to picture (the turned picture of a rotated source) carries the
// side data and metadata of the picture it was made from, and only those: none of the last one's.
TEST(RunStagesTest, AWorkFrameCarriesOnlyThePropertiesOfItsPicture) {
  testing::RequireLibraries();
  auto picture = [](int64_t pts, std::initializer_list<AVFrameSideDataType> kinds, const char* tag) {
    FramePtr frame(ff::av_frame_alloc());
    frame->pts = pts;
    for (const AVFrameSideDataType kind : kinds) {
      AVFrameSideData* sd = ff::av_frame_new_side_data(frame.get(), kind, 16);
      EXPECT_NE(sd, nullptr);
      if (sd) std::fill(sd->data, sd->data + sd->size, static_cast<uint8_t>(pts));
    }
    if (tag) ff::av_dict_set(&frame->metadata, "tag", tag, 0);
    return frame;
  };
  FramePtr work(ff::av_frame_alloc());
  ASSERT_TRUE(work);
  for (int64_t pts = 1; pts <= 5; ++pts) {
    SCOPED_TRACE(pts);
    const FramePtr source = picture(pts, {AV_FRAME_DATA_SEI_UNREGISTERED, AV_FRAME_DATA_A53_CC}, "first");
    run::CopyPictureProps(work.get(), source.get());
    EXPECT_EQ(work->pts, pts);
    ASSERT_EQ(work->nb_side_data, 2);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(work->side_data[i]->data[0], static_cast<uint8_t>(pts));
    EXPECT_EQ(ff::av_dict_count(work->metadata), 1);
  }
  // A picture without any: nothing of the earlier ones is left.
  const FramePtr bare = picture(9, {}, nullptr);
  run::CopyPictureProps(work.get(), bare.get());
  EXPECT_EQ(work->pts, 9);
  EXPECT_EQ(work->nb_side_data, 0);
  EXPECT_EQ(ff::av_dict_count(work->metadata), 0);
}

TEST(RunStagesTest, QueueKeepsOrderAndNeverHoldsMoreThanItsCapacity) {
  TStageQueue<std::unique_ptr<int>> queue(3);
  std::vector<int> taken;
  std::thread consumer([&] {
    std::unique_ptr<int> item;
    while (queue.Pop(item)) {
      taken.push_back(*item);
      if (taken.size() % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(queue.Push(std::make_unique<int>(i)));
  queue.Close();
  consumer.join();
  ASSERT_EQ(taken.size(), 500u);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(taken[static_cast<size_t>(i)], i);
  EXPECT_LE(queue.HighWater(), 3u);
  EXPECT_GE(queue.HighWater(), 1u);
  EXPECT_FALSE(queue.Push(std::make_unique<int>(1)));  // closed
}

TEST(RunStagesTest, CloseLetsTheConsumerTakeWhatIsQueuedAbortDropsIt) {
  TStageQueue<int> closed(4);
  ASSERT_TRUE(closed.Push(1));
  ASSERT_TRUE(closed.Push(2));
  closed.Close();
  int value = 0;
  EXPECT_TRUE(closed.Pop(value));
  EXPECT_EQ(value, 1);
  EXPECT_TRUE(closed.Pop(value));
  EXPECT_EQ(value, 2);
  EXPECT_FALSE(closed.Pop(value));

  auto counted = std::make_shared<int>(0);
  TStageQueue<std::shared_ptr<int>> aborted(4);
  ASSERT_TRUE(aborted.Push(counted));
  EXPECT_EQ(counted.use_count(), 2);
  aborted.Abort();
  EXPECT_EQ(counted.use_count(), 1);  // the queued item is freed by the abort
  std::shared_ptr<int> out;
  EXPECT_FALSE(aborted.Pop(out));
  EXPECT_FALSE(aborted.Push(counted));
  EXPECT_TRUE(aborted.Aborted());
}

// A producer waiting on a full queue and a consumer waiting on an empty one both return when the
// queue is aborted from a third thread (a failing stage).
TEST(RunStagesTest, AbortWakesBothWaitingSides) {
  TStageQueue<int> full(1);
  TStageQueue<int> empty(1);
  ASSERT_TRUE(full.Push(0));
  std::atomic<int> returned{0};
  std::thread producer([&] {
    EXPECT_FALSE(full.Push(1));
    ++returned;
  });
  std::thread consumer([&] {
    int value;
    EXPECT_FALSE(empty.Pop(value));
    ++returned;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(returned.load(), 0);  // both are waiting
  full.Abort();
  empty.Abort();
  producer.join();
  consumer.join();
  EXPECT_EQ(returned.load(), 2);
}

// The writer waits for a sound job's packets in the job's place. A job encoded answers with its
// result; a job dropped unencoded (its queue aborted, or replaced in a moved-to slot) wakes the
// writer with "abandoned" instead of leaving it waiting for ever.
TEST(RunStagesTest, ASoundJobDroppedUnencodedWakesTheWriterWaitingForIt) {
  TStageQueue<TSoundJob> jobs(4);
  std::vector<std::shared_ptr<TEncodedBatch>> batches;
  for (int i = 0; i < 3; ++i) {
    TSoundJob job;
    job.Output = i;
    job.Batch = std::make_shared<TEncodedBatch>();
    batches.push_back(job.Batch);
    ASSERT_TRUE(jobs.Push(std::move(job)));
  }
  std::thread encoder([&] {
    TSoundJob job;
    ASSERT_TRUE(jobs.Pop(job));
    job.Batch->Result = -7;
    job.Batch->Finish();
    // The next job is taken, then dropped: the slot is reused for nothing.
    ASSERT_TRUE(jobs.Pop(job));
    job = TSoundJob{};
  });
  std::thread writer([&] {
    EXPECT_TRUE(batches[0]->Wait());
    EXPECT_EQ(batches[0]->Result, -7);
    EXPECT_FALSE(batches[1]->Wait());
    EXPECT_FALSE(batches[2]->Wait());  // still queued when the queue is aborted below
  });
  encoder.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  jobs.Abort();
  writer.join();
  // Settling twice changes nothing: a finished batch stays finished.
  batches[0]->Abandon();
  EXPECT_TRUE(batches[0]->Wait());
}

// A failing stage keeps its exception and runs the failure action (which here aborts the queue the
// other stage waits on), so the other stage ends too and Join returns.
TEST(RunStagesTest, FailureOfOneStageEndsTheOtherThroughTheQueueAndIsKept) {
  TStageQueue<int> queue(2);
  bool consumerSawEnd = false;
  {
    TStageThreads stages([&] { queue.Abort(); });
    const size_t consumer = stages.Start([&] {
      int value;
      while (queue.Pop(value)) {
      }
      consumerSawEnd = true;
    });
    const size_t failing = stages.Start([] { throw std::runtime_error("Video encoding failed"); });
    stages.Join();
    EXPECT_EQ(stages.Failure(consumer), nullptr);
    ASSERT_NE(stages.Failure(failing), nullptr);
    try {
      std::rethrow_exception(stages.Failure(failing));
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Video encoding failed");
    }
  }
  EXPECT_TRUE(consumerSawEnd);
}

// Leaving the scope of the thread set joins its threads: nothing runs on after it.
TEST(RunStagesTest, TheThreadSetJoinsOnDestruction) {
  std::atomic<bool> done{false};
  {
    TStageThreads stages;
    stages.Start([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      done = true;
    });
  }
  EXPECT_TRUE(done.load());
}

TEST(RunStagesTest, StageThreadsWorkForTheThreadThatStartedThem) {
  const std::thread::id self = std::this_thread::get_id();
  EXPECT_EQ(StageThreadOwner(self), self);
  std::thread::id stageId;
  std::thread::id ownerSeen;
  bool stageOfSelf = false;
  {
    TStageThreads stages;
    stages.Start([&] {
      stageId = std::this_thread::get_id();
      ownerSeen = StageThreadOwner(stageId);
      stageOfSelf = IsStageThreadOf(self);
    });
    stages.Join();
  }
  EXPECT_EQ(ownerSeen, self);
  EXPECT_TRUE(stageOfSelf);
  EXPECT_FALSE(IsStageThreadOf(self));  // this thread is no stage thread
  // A stage thread that has ended is forgotten (thread ids are reused).
  EXPECT_EQ(StageThreadOwner(stageId), stageId);
}

}  // namespace
}  // namespace tessivane
