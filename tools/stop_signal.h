// Stopping a run on SIGINT, SIGTERM and SIGHUP (on Windows: Ctrl-C,
// Ctrl-Break and closing the console): the first one asks the run to stop
// reading and finish its output, a second one ends the process at once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace mjpeg_encode {

// Installs the handlers; the shipped tool calls it once, before the run.
// Without it (unit tests) no stop is ever requested.
void InstallStopHandlers();

// The signal that asked the run to stop (SIGINT 2, SIGTERM 15, SIGHUP 1;
// Ctrl-C counts as SIGINT, Ctrl-Break as SIGTERM, a closed console as
// SIGHUP), or 0 while none has.
int StopSignal();

// Called once the run has seen the stop: from then on any of the signals
// ends the process at once, as it would without the tool's handlers.
void EndOnNextSignal();

// Called when the run has finished its output (a closed Windows console
// waits for it a few seconds).
void ReportRunFinished();

// The exit status for a run stopped by `signal`: 128 + its number.
int StopExitStatus(int signal);
// "SIGINT", "SIGTERM", "SIGHUP".
std::string StopSignalName(int signal);

// Reads up to `count` bytes of a pipe, terminal or other stream that may
// block, returning early once a stop is requested even while no byte comes.
// Returns the number read: fewer at the end of the stream, on a stop, or on
// a read error, whose reason then goes to `error`.
size_t ReadUnlessStopped(std::FILE* file, uint8_t* data, size_t count, std::string* error);

}  // namespace mjpeg_encode
