// The libraries' log receiver: line assembly per thread, source prefixes, level filter, routing.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "component/EngineComponent.h"
#include "component/FFmpegTask.h"
#include "component/LogRouting.h"
#include "medialib/MediaLib.h"

namespace tessivane {
namespace {

// Drives LibraryLogReceiver with printf-style messages and checks what reaches a component's
// OnLog. Messages go in through Feed; the fixture's handler stores index, level and text as a
// LogLine, and a test compares lines_ after each step. The held text and the library level live
// outside the fixture and outlast a test, so SetUp and TearDown clear the one and restore the
// other. The last two tests need no fixture: they check the per-thread list and the mapping of
// engine levels directly.
struct LogLine {
  int index;
  TLogLevel level;
  std::string text;
};

// The receiver takes a va_list, so this wrapper builds one from its arguments. In the attribute, 3
// is the position of fmt and 4 that of the first value, which lets the compiler check each call's
// arguments against its format.
void Feed(void* avcl, int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void Feed(void* avcl, int level, const char* fmt, ...) {
  va_list vl;
  va_start(vl, fmt);
  LibraryLogReceiver(avcl, level, fmt, vl);
  va_end(vl);
}

// The lower-case name is what the expected prefix shows: the receiver takes it from this callback,
// not from class_name, which is "Fake".
const char* FakeItemName(void*) { return "fake"; }

// An object the libraries would log for: its first member points at its class descriptor.
struct FakeObject {
  const AVClass* cls;
};

class LogRoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Text left unfinished by an earlier test on this thread would otherwise be joined to this
    // test's first message.
    ClearLogBuffers();
    saved_level_ = LibraryLogLevel().load();
    LibraryLogLevel() = 1;  // information
    fake_class_.class_name = "Fake";
    fake_class_.item_name = FakeItemName;
    fake_class_.version = LIBAVUTIL_VERSION_INT;
    object_.cls = &fake_class_;
    component_.OnLog = [this](int index, TLogLevel level, const std::string& text) {
      lines_.push_back({index, level, text});
    };
  }
  void TearDown() override {
    ClearLogBuffers();
    LibraryLogLevel() = saved_level_;
  }
  std::string Prefix() const {
    char buf[64];
    // The address in the prefix is that of the class descriptor, not of object_. %08 is a minimum
    // width, so a longer 64-bit address is printed in full; with 16 digits the text takes 25
    // characters of the 64.
    std::snprintf(buf, sizeof buf, "[fake @ %08" PRIXPTR "]", reinterpret_cast<uintptr_t>(&fake_class_));
    return buf;
  }

  int saved_level_ = 1;
  AVClass fake_class_{};
  FakeObject object_{};
  TEngineComponent component_;
  std::vector<LogLine> lines_;
};

TEST_F(LogRoutingTest, UnfinishedTextIsHeldAndJoinedWithTheNextMessageWithoutSecondPrefix) {
  Feed(&object_, AV_LOG_INFO, "abc");
  EXPECT_TRUE(lines_.empty());
  Feed(&object_, AV_LOG_INFO, "%s\n", "def");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].text, Prefix() + "abcdef");
  EXPECT_EQ(lines_[0].index, -1);  // this thread runs no task
}

TEST_F(LogRoutingTest, TwoLineFeedsGiveTwoLinesAndTheRestWaits) {
  // The null object gives lines without a prefix. "one" and "two 2" are ended by line feeds and
  // delivered at once; "thr" has none and stays held.
  Feed(nullptr, AV_LOG_INFO, "one\ntwo %d\nthr", 2);
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0].text, "one");
  EXPECT_EQ(lines_[1].text, "two 2");
  Feed(&object_, AV_LOG_INFO, "ee\n");
  ASSERT_EQ(lines_.size(), 3u);
  EXPECT_EQ(lines_[2].text, "three");  // held text: no prefix for the continuation
}

TEST_F(LogRoutingTest, MessagesAboveTheLibraryLevelAreIgnored) {
  // Level 1 lets AV_LOG_INFO through but not AV_LOG_DEBUG; the same kind of message passes once
  // the level is 2.
  Feed(nullptr, AV_LOG_DEBUG, "hidden\n");
  EXPECT_TRUE(lines_.empty());
  LibraryLogLevel() = 2;  // debug
  Feed(nullptr, AV_LOG_DEBUG, "shown\n");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].text, "shown");
}

// A message longer than the 2048-character buffer is cut; what is left is passed on instead of
// being held, so the thread's next line is not lost behind it.
TEST_F(LogRoutingTest, LongMessageIsCutToTheBufferAndDoesNotBlockLaterLines) {
  const std::string big(5000, 'x');
  Feed(nullptr, AV_LOG_INFO, "%s\n", big.c_str());
  ASSERT_EQ(lines_.size(), 1u);
  // One of the 2048 places goes to the terminating zero, so 2047 characters remain. The line feed
  // came after 5000 of them and is cut off too, yet the line is still delivered.
  EXPECT_EQ(lines_[0].text, std::string(2047, 'x'));
  Feed(nullptr, AV_LOG_INFO, "short\n");
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[1].text, "short");
}

TEST_F(LogRoutingTest, EveryLiveComponentReceivesTheLine) {
  TEngineComponent second;
  std::vector<std::string> second_lines;
  second.OnLog = [&](int index, TLogLevel, const std::string& text) {
    EXPECT_EQ(index, -1);
    second_lines.push_back(text);
  };
  // Both components are alive here, and one message gives each of them exactly one line.
  Feed(nullptr, AV_LOG_ERROR, "both\n");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].level, llError);
  EXPECT_EQ(second_lines, std::vector<std::string>{"both"});
}

// Six library levels fall onto three: fatal, error and warning become llError, info and verbose
// llInfo, debug llDebug.
TEST_F(LogRoutingTest, LibraryLevelsArriveOnTheEnginesScale) {
  const struct {
    int library_level;
    TLogLevel expected;
  } cases[] = {{AV_LOG_FATAL, llError}, {AV_LOG_ERROR, llError}, {AV_LOG_WARNING, llError},
               {AV_LOG_INFO, llInfo},   {AV_LOG_VERBOSE, llInfo}, {AV_LOG_DEBUG, llDebug}};
  LibraryLogLevel() = 2;  // debug: every case passes the filter
  for (const auto& c : cases) {
    lines_.clear();
    Feed(nullptr, c.library_level, "line\n");
    ASSERT_EQ(lines_.size(), 1u) << c.library_level;
    EXPECT_EQ(lines_[0].level, c.expected) << c.library_level;
  }
}

using ComponentThreadsLogTest = LogRoutingTest;

// Unfinished text is kept per thread: another thread's message in between does not mix in.
TEST_F(ComponentThreadsLogTest, UnfinishedTextIsPerThread) {
  Feed(nullptr, AV_LOG_INFO, "abc");
  std::thread other([] {
    Feed(nullptr, AV_LOG_INFO, "xyz");
    Feed(nullptr, AV_LOG_INFO, "!\n");
  });
  // Joining before the next Feed fixes the order: "xyz!" is complete first, and lines_ is not
  // written from two threads at once.
  other.join();
  Feed(nullptr, AV_LOG_INFO, "def\n");
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0].text, "xyz!");
  EXPECT_EQ(lines_[1].text, "abcdef");
}

TEST(LogListTest, EntriesPerThreadAndClear) {
  TLogList list;
  std::thread::id a, b, c;
  std::thread t1([&] { a = std::this_thread::get_id(); });
  std::thread t2([&] { b = std::this_thread::get_id(); });
  // Both threads are created before either is joined. An id may be reused once its thread has
  // ended and been joined, and equal ids would give two entries instead of three.
  t1.join();
  t2.join();
  c = std::this_thread::get_id();
  list.Get(a).Text = "A";
  list.Get(b).Text = "B";
  list.Get(c).Text = "C";
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Get(a).Text, "A");
  EXPECT_EQ(list.Get(b).Text, "B");
  EXPECT_EQ(list.Get(c).Text, "C");
  // Get adds an entry the first time an id is asked for; the repeated lookups above find the
  // existing ones and leave the count at 3.
  EXPECT_EQ(list.Count(), 3);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Get(b).Text, "");  // a cleared list hands out empty entries
}

TEST(LogLevelMapTest, EngineLevelsMapOntoLogLevels) {
  const struct {
    int level;
    TLogLevel expected;
  } cases[] = {{-5, llQuiet}, {-1, llQuiet}, {0, llError}, {1, llInfo},
               {2, llDebug},  {3, llAll},    {4, llAll},   {32, llAll}};
  for (const auto& c : cases) EXPECT_EQ(TCustomEngineComponent::MapLogLevel(c.level), c.expected) << c.level;
}

}  // namespace
}  // namespace tessivane
