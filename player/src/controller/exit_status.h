#pragma once
// The exit statuses of the programs that export (Lumenview's window-less road and lv-export): one
// table, printed by both programs' help. Every status a run chooses is below 128, so none reads
// as the shell's 128 + signal; only a second stop signal ends with 128 + its number.
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

#include "export/exporterror.h"

enum ExitStatus : int {
    kExitSuccess = 0,     // the export (or the frame capture) is complete
    kExitFailed = 1,      // it started and failed; the reason is on standard error
    kExitUsage = 2,       // the command line is wrong: an unknown option, a missing or bad value
    kExitNotStarted = 3,  // nothing could start: a source that is missing or unreadable, no channels
    kExitCancelled = 4,   // cancelled by a stop signal (SIGINT, SIGTERM, SIGHUP, SIGPIPE); its files removed
};

// The status a run ends with: kExitNotStarted when no export started; kExitSuccess only for kind 0
// and value 0; kExitCancelled for a cancel; kExitFailed for anything else.
int ExitStatusOf(const Storage::ExportError& result, bool started = true);

// The table as the help texts print it, one status a line, ending with a new line.
const char* ExitStatusHelp();

// When an export found nothing recorded in the chosen period, one sentence naming that period
// (times in the tools' common form; an absent end is the recording's start or end); else empty.
std::string NothingRecordedProblem(const Storage::ExportError& result, const boost::posix_time::ptime& from,
                                   const boost::posix_time::ptime& to);
