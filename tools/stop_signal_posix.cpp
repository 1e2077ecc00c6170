// Stop signals with sigaction. The handler sets a flag and writes a byte to
// a pipe whose other end a blocked read polls beside its input: whichever
// thread the signal lands on, the read wakes up. SA_RESETHAND gives a second
// signal of the same kind its default action; EndOnNextSignal does that for
// the other kinds once the run has seen the stop, and before then the
// handler does it itself. SA_RESTART keeps writes to a pipe from failing with EINTR.
#include "stop_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace mjpeg_encode {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t stopSignal = 0;
int wakeRead = -1;
int wakeWrite = -1;

extern "C" void OnStopSignal(int signal) {
  if (stopSignal != 0) {
    // Another kind of signal before the run has seen the first: end now.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return;
  }
  stopSignal = signal;
  if (wakeWrite >= 0) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(wakeWrite, &byte, 1);
    errno = saved;
  }
}

}  // namespace

void InstallStopHandlers() {
  int ends[2];
  if (pipe(ends) == 0) {
    for (int end : ends) fcntl(end, F_SETFD, FD_CLOEXEC);
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    wakeRead = ends[0];
    wakeWrite = ends[1];
  }
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  for (int signal : kStopSignals) {
    struct sigaction previous {};
    // A signal ignored by whoever started the tool (nohup) stays ignored.
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

int StopSignal() { return stopSignal; }

void EndOnNextSignal() {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  for (int signal : kStopSignals) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == OnStopSignal) {
      sigaction(signal, &fallback, nullptr);
    }
  }
}

void ReportRunFinished() {}

size_t ReadUnlessStopped(std::FILE* file, uint8_t* data, size_t count, std::string* error) {
  const int descriptor = fileno(file);
  size_t done = 0;
  while (done < count && stopSignal == 0) {
    pollfd waits[2] = {{descriptor, POLLIN, 0}, {wakeRead, POLLIN, 0}};
    if (poll(waits, wakeRead >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      *error = std::strerror(errno);
      break;
    }
    if (stopSignal != 0) break;
    const ssize_t got = read(descriptor, data + done, count - done);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) *error = std::strerror(errno);
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

}  // namespace mjpeg_encode
