#include "component/LogRouting.h"

#include <algorithm>
#include <condition_variable>
#include <utility>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "component/EngineComponent.h"
#include "component/FFmpegTask.h"
#include "engine/RunStages.h"
#include "medialib/MediaLib.h"

namespace tessivane {

// ---- TLogList

TLogList::~TLogList() { Clear(); }

TLogList::Entry& TLogList::Get(std::thread::id id) {
  if (first_.ThreadId == std::thread::id() || first_.ThreadId == id) {
    first_.ThreadId = id;
    return first_;
  }
  for (Entry* e = first_.Next.get(); e; e = e->Next.get()) {
    if (e->ThreadId == id) return *e;
  }
  auto entry = std::make_unique<Entry>();
  entry->ThreadId = id;
  entry->Next = std::move(first_.Next);
  first_.Next = std::move(entry);
  return *first_.Next;
}

void TLogList::Clear() {
  first_.ThreadId = std::thread::id();
  first_.Text.clear();
  // Unlink iteratively so a long chain cannot exhaust the stack.
  std::unique_ptr<Entry> chain = std::move(first_.Next);
  while (chain) chain = std::move(chain->Next);
}

int TLogList::Count() const {
  int n = first_.ThreadId == std::thread::id() ? 0 : 1;
  for (const Entry* e = first_.Next.get(); e; e = e->Next.get()) ++n;
  return n;
}

// ---- process-wide objects

std::recursive_mutex& LiveComponentsLock() {
  static std::recursive_mutex lock;
  return lock;
}

std::vector<TCustomEngineComponent*>& LiveComponents() {
  static std::vector<TCustomEngineComponent*> components;
  return components;
}

TLogList& LogBuffers() {
  static TLogList buffers;
  return buffers;
}

namespace {
// Lines are handed to a component after the LiveComponents lock is released; until then the
// component counts as busy here, and unregistering it waits until it is not. A plain mutex of its
// own, so the wait never holds (a level of) the recursive LiveComponents lock.
std::mutex g_delivery_mutex;
std::condition_variable g_delivery_done;
std::vector<std::pair<TCustomEngineComponent*, int>> g_deliveries;  // component, lines in flight

void BeginDelivery(TCustomEngineComponent* component) {
  std::lock_guard<std::mutex> lock(g_delivery_mutex);
  for (auto& [c, n] : g_deliveries) {
    if (c == component) {
      ++n;
      return;
    }
  }
  g_deliveries.emplace_back(component, 1);
}

void EndDelivery(TCustomEngineComponent* component) {
  std::lock_guard<std::mutex> lock(g_delivery_mutex);
  for (auto it = g_deliveries.begin(); it != g_deliveries.end(); ++it) {
    if (it->first == component && --it->second == 0) {
      g_deliveries.erase(it);
      break;
    }
  }
  g_delivery_done.notify_all();
}

bool DeliveryInFlight(TCustomEngineComponent* component) {
  for (const auto& entry : g_deliveries) {
    if (entry.first == component) return true;
  }
  return false;
}
}  // namespace

void RegisterLiveComponent(TCustomEngineComponent* component) {
  std::lock_guard<std::recursive_mutex> lock(LiveComponentsLock());
  LiveComponents().push_back(component);
}

void UnregisterLiveComponent(TCustomEngineComponent* component) {
  {
    std::lock_guard<std::recursive_mutex> lock(LiveComponentsLock());
    auto& list = LiveComponents();
    list.erase(std::remove(list.begin(), list.end(), component), list.end());
  }
  // No new delivery can begin (they begin under the lock); the ones under way complete.
  std::unique_lock<std::mutex> lock(g_delivery_mutex);
  g_delivery_done.wait(lock, [component] { return !DeliveryInFlight(component); });
}

void ClearLogBuffers() {
  std::lock_guard<std::recursive_mutex> lock(LiveComponentsLock());
  LogBuffers().Clear();
}

// ---- the receiver

namespace {
constexpr size_t kLogBufferSize = 2048;

// "[mpeg4 @ 7FD08E003AE0]timebase 1/70000 not supported ..." without its "[... @ ...]".
std::string WithoutContextPrefix(const std::string& line) {
  if (line.empty() || line.front() != '[') return line;
  const size_t close = line.find(']');
  if (close == std::string::npos || line.find(" @ ") > close) return line;
  const size_t text = line.find_first_not_of(' ', close + 1);
  return text == std::string::npos ? std::string() : line.substr(text);
}

// One line for one component, copied out under the LiveComponents lock and handed over after it
// is released. The task is the one running on this very thread, so it outlives the delivery: its
// owner frees it only after this thread has left it.
struct TPendingLine {
  TCustomEngineComponent* Component;
  TFFmpeg* Task;
  int Level;
  std::string Text;
};

// Under the LiveComponents lock: the line for every live component, with the task of this thread.
// A stage thread of a pipelined run counts as the thread of the task whose run started it.
void CollectLine(std::thread::id self, int level, bool library_error, const std::string& line,
                 std::vector<TPendingLine>& out) {
  const std::thread::id owner = StageThreadOwner(self);
  for (TCustomEngineComponent* component : LiveComponents()) {
    TFFmpeg* task = component->FindTaskByThreadId(owner);
    // The task's run reads this on its own thread, when a library call it made was refused (the
    // calls it explains are made there, before the stages start); lines of its stage threads
    // leave it alone, so it has one writer.
    if (task && library_error && !line.empty() && owner == self) task->LastLibraryError = WithoutContextPrefix(line);
    BeginDelivery(component);
    out.push_back({component, task, level, line});
  }
}

// Outside the LiveComponents lock, so handlers may take locks of their own (or call the libraries)
// without holding up every other thread's log lines.
void Deliver(std::vector<TPendingLine>& lines) {
  for (TPendingLine& line : lines) {
    try {
      line.Component->DoLog(line.Task, line.Level, line.Text);
    } catch (...) {
      // Nothing may unwind through the libraries' C code; a failing handler loses this line.
    }
    EndDelivery(line.Component);
  }
}
}  // namespace

void LibraryLogReceiver(void* avcl, int level, const char* fmt, va_list vl) {
  if (level > LibraryLevelFromVerbosity(LibraryLogLevel().load(std::memory_order_relaxed))) return;

  // Nobody waits for another lock while holding this one (the lines go out after it is
  // released), so a thread may take it while it holds an EventLock: a library call made while an
  // event is delivered logs like any other.
  std::unique_lock<std::recursive_mutex> lock(LiveComponentsLock());
  const std::thread::id self = std::this_thread::get_id();
  TLogList::Entry& entry = LogBuffers().Get(self);

  char buffer[kLogBufferSize];
  std::memset(buffer, 0, sizeof buffer);
  size_t used = 0;
  if (!entry.Text.empty()) {
    used = std::min(entry.Text.size(), kLogBufferSize - 1);
    std::memcpy(buffer, entry.Text.data(), used);
  } else if (avcl) {
    const AVClass* avc = *static_cast<AVClass* const*>(avcl);
    if (avc) {
      const char* name = avc->item_name ? avc->item_name(avcl) : nullptr;
      const int n = std::snprintf(buffer, sizeof buffer, "[%s @ %08" PRIXPTR "]", name ? name : "",
                                  reinterpret_cast<uintptr_t>(avc));
      used = n < 0 ? 0 : std::min(static_cast<size_t>(n), kLogBufferSize - 1);
    }
  }
  if (fmt && used < kLogBufferSize - 1) {
    va_list copy;
    va_copy(copy, vl);
    std::vsnprintf(buffer + used, kLogBufferSize - used, fmt, copy);
    va_end(copy);
  }

  // The libraries of this release count their levels in steps of 8 (16 error, 24 warning, 32
  // info, 48 debug); the components expect the engine's scale (0 errors and warnings, 1 info,
  // 2 debug, 3 trace), so a library error reaches OnLog as llError, not as llAll.
  const int engine_level = VerbosityFromLibraryLevel(level);
  const bool library_error = level <= AV_LOG_ERROR;
  std::string text(buffer);
  std::vector<TPendingLine> lines;
  size_t start = 0;
  for (size_t lf = text.find('\n', start); lf != std::string::npos; lf = text.find('\n', start)) {
    CollectLine(self, engine_level, library_error, text.substr(start, lf - start), lines);
    start = lf + 1;
  }
  std::string rest = text.substr(start);
  if (text.size() >= kLogBufferSize - 1 && !rest.empty()) {
    // The buffer is full and still holds no line feed: holding this text back would block every
    // later line of the thread, so it goes out as a line of its own.
    CollectLine(self, engine_level, library_error, rest, lines);
    rest.clear();
  }
  // The entry may have been taken over meanwhile by a nested message of this thread; look it up again.
  LogBuffers().Get(self).Text = rest;
  lock.unlock();
  Deliver(lines);
}

void InstallLibraryLogReceiver() { ff::av_log_set_callback(&LibraryLogReceiver); }

}  // namespace tessivane
