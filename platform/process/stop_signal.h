#pragma once
// The request to stop from outside (SIGINT, SIGTERM, SIGHUP, and SIGPIPE when the reader of our
// output has gone): the first one is only counted, so the program can wind down at its next look;
// a second SIGINT, SIGTERM or SIGHUP ends the process at once. SIGQUIT keeps its default.

namespace linuxhost {

// Installs the handler. A SIGINT, SIGTERM or SIGHUP after any stop request ends the process with
// 128 + its number, as a shell reports a signal, without running any clean-up. SIGPIPE only asks
// to stop: every later write to the closed pipe raises it again.
void InstallStopSignalHandler();

// True once a stop signal has arrived.
bool StopRequested();

// A write past the file-size limit (ulimit -f) fails with EFBIG instead of ending the process,
// so the writer can remove what it left behind.
void IgnoreFileSizeSignal();

// The number of the first stop signal that arrived; 0 before any.
int FirstStopSignal();

}  // namespace linuxhost
