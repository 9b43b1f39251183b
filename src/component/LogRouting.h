// Routing of the media libraries' log messages to the tasks that produced them.
//
// The libraries log from whatever thread runs their code. The receiver installed by
// LoadLibraries (ff::av_log_set_callback) formats each message, joins it with the unfinished text
// the same thread left before, cuts the result into lines and hands every line to every live
// component's DoLog, with the task that runs on this thread (or none: AIndex -1). The stage
// threads of a pipelined run count as the thread of the run that started them (StageThreadOwner,
// engine/RunStages.h), so their lines reach that task too.
//
// Locking: LiveComponentsLock() guards the list of live components and LogBuffers. The receiver
// holds it while it joins and cuts the text and copies each line out with its component and task;
// it hands the lines to the components' DoLog only after releasing it, so no handler runs under
// it. A component being unregistered waits until the lines already copied out for it have been
// delivered. No other lock is waited for while it is held but the task list's own (a leaf).
#pragma once

#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessivane {

class TCustomEngineComponent;

// Unfinished log lines, one per thread: a first entry held inside the list plus a chain of
// further entries. Not locked itself (the LiveComponents lock guards it).
class TLogList {
 public:
  struct Entry {
    std::thread::id ThreadId;  // default id: the entry is free
    std::string Text;          // unfinished text so far
    std::unique_ptr<Entry> Next;
  };

  TLogList() = default;
  ~TLogList();
  TLogList(const TLogList&) = delete;
  TLogList& operator=(const TLogList&) = delete;

  // The entry of `id`: the first entry when it is free or already holds `id`, else the chained
  // entry of `id`, else a new empty entry inserted directly behind the first.
  Entry& Get(std::thread::id id);
  // Frees the first entry (and empties its text) and drops every chained entry.
  void Clear();
  // Number of entries in use (for tests).
  int Count() const;

 private:
  Entry first_;
};

std::recursive_mutex& LiveComponentsLock();
// The live components in registration order (guarded by LiveComponentsLock()).
std::vector<TCustomEngineComponent*>& LiveComponents();
void RegisterLiveComponent(TCustomEngineComponent* component);
void UnregisterLiveComponent(TCustomEngineComponent* component);
// The process-wide store of unfinished lines (guarded by LiveComponentsLock()).
TLogList& LogBuffers();
// Takes the lock and clears LogBuffers.
void ClearLogBuffers();

// True while the calling thread holds the EventLock of some component (work that may wait for a
// worker, such as joining it, is not done then).
bool ThreadHoldsEventLock();

// The receiver itself (the signature of av_log_set_callback). Public so that tests can feed it
// messages without the libraries' own filtering.
void LibraryLogReceiver(void* avcl, int level, const char* fmt, va_list vl);

// Installs the receiver as the libraries' log callback (libraries must be loaded).
void InstallLibraryLogReceiver();

}  // namespace tessivane
