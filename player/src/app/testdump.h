#pragma once
// The "--dump" switch: proves the crash handler can write its report, without a crash.
struct PlayerOptions;

// When the command line asked for it, writes one crash report with the reason "test dump" into the
// crash-report folder (made when missing) and logs its path; start-up goes on either way.
void WriteTestDumpIfAsked(const PlayerOptions& options);
