// Stop requests from console control events. The handler runs on a thread
// of its own: it sets the flag and cancels the main thread's blocked read
// (CancelSynchronousIo), which then returns what it has. A second event
// gets the default handling, which ends the process. For a closed console
// Windows ends the process when the handler returns, so it waits there for
// the run to finish its output, within the few seconds Windows allows.
#include "stop_signal.h"

#include <io.h>
#include <windows.h>

#include <atomic>
#include <csignal>

namespace mjpeg_encode {

namespace {

constexpr DWORD kCloseWaitMilliseconds = 4500;

volatile std::sig_atomic_t stopSignal = 0;
std::atomic<bool> endOnNext{false};
HANDLE mainThread = nullptr;
HANDLE runFinished = nullptr;

using CancelSynchronousIoRoutine = BOOL(WINAPI*)(HANDLE);

void CancelMainThreadRead() {
  static const auto cancel = reinterpret_cast<CancelSynchronousIoRoutine>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "CancelSynchronousIo")));
  if (cancel != nullptr && mainThread != nullptr) cancel(mainThread);
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (stopSignal != 0 || endOnNext) return FALSE;
  int signal = SIGINT;
  if (event == CTRL_BREAK_EVENT) signal = SIGTERM;
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    signal = 1;
  }
  stopSignal = signal;
  CancelMainThreadRead();
  if (signal == 1 && runFinished != nullptr) WaitForSingleObject(runFinished, kCloseWaitMilliseconds);
  return TRUE;
}

}  // namespace

void InstallStopHandlers() {
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThread, 0,
                  FALSE, DUPLICATE_SAME_ACCESS);
  runFinished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

int StopSignal() { return stopSignal; }

void EndOnNextSignal() { endOnNext = true; }

void ReportRunFinished() {
  if (runFinished != nullptr) SetEvent(runFinished);
}

size_t ReadUnlessStopped(std::FILE* file, uint8_t* data, size_t count, std::string* error) {
  size_t done = 0;
  while (done < count && stopSignal == 0) {
    const size_t got = std::fread(data + done, 1, count - done, file);
    done += got;
    if (got != 0) continue;
    if (std::ferror(file)) {
      // A read cancelled by a stop request is no read error.
      if (stopSignal == 0) *error = "read error " + std::to_string(GetLastError());
      std::clearerr(file);
    }
    break;
  }
  return done;
}

}  // namespace mjpeg_encode
