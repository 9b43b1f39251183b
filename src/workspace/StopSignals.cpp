/*
 * Carries signals from the handler to the event loop through a socket pair kept in file-wide
 * variables. The handler only writes a byte; the notifier then wakes Drain, which emits the Qt
 * signal. A null notifier_ means that nothing was installed.
 */
#include "workspace/StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tessivane::workspace {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int g_pipe[2] = {-1, -1};
struct sigaction g_previous[3];

// Async-signal-safe: one byte, the signal's number, into the pipe.
void OnSignal(int signal_number) {
  // write() may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal_number);
  if (g_pipe[1] >= 0) (void)!write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

TStopSignals::TStopSignals(QObject* parent) : QObject(parent) {
  // Both ends are non-blocking: the handler must not hang on a full buffer, and Drain ends its
  // loop when a read finds nothing left.
  if (g_pipe[0] >= 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &TStopSignals::Drain);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &g_previous[i]);
}

TStopSignals::~TStopSignals() {
  if (!notifier_) return;
  // Handlers go back first, so none of them writes to a descriptor that is already closed.
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  notifier_.reset();
  close(g_pipe[0]);
  close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

void TStopSignals::Drain() {
  unsigned char bytes[16];
  for (;;) {
    const ssize_t n = read(g_pipe[0], bytes, sizeof bytes);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) emit StopRequested(bytes[i]);
  }
}

}  // namespace tessivane::workspace
