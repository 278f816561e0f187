#pragma once
// The request to stop from outside (SIGINT, SIGTERM): the first one is only counted, so the
// program can wind down at its next look; a second one ends the process at once.

namespace linuxhost {

// Installs the handler for SIGINT and SIGTERM. A second signal ends the process with
// `secondSignalExitCode` without running any clean-up. Call again to change the code.
void InstallStopSignalHandler(int secondSignalExitCode);

// True once a stop signal has arrived.
bool StopRequested();

}  // namespace linuxhost
