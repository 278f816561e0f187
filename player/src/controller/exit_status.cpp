/*
 * Turns the result of an export into an exit status and into words for the user. ExitStatusOf
 * tests its cases in order and falls through to kExitFailed; the other functions only produce
 * text.
 */
#include "controller/exit_status.h"

#include "fsimplementation/sourcetimes.h"
#include "misc/time/timetext.h"

namespace {

// A not-a-date-time value is an open end of the period and yields the fallback words.
std::string TimeOrNone(const boost::posix_time::ptime& time, const char* none) {
    return time.is_not_a_date_time() ? none : CalendarTime::ListingTimeText(Storage::UnixMsOfPtime(time));
}

}  // namespace

int ExitStatusOf(const Storage::ExportError& result, bool started) {
    if (!started) return kExitNotStarted;
    // Kind and value must both show success: ExportSucceeded with value 5 ends as kExitFailed.
    if (result.kind == Storage::ExportSucceeded && result.value == 0) return kExitSuccess;
    if (result.kind == Storage::ExportInterrupted) return kExitCancelled;
    return kExitFailed;
}

const char* ExitStatusHelp() {
    // These numbers are typed by hand and must be kept equal to ExitStatus.
    return "Exit status:\n"
           "  0  the export is complete\n"
           "  1  the export started and failed, also for a channel or a period the source does not hold\n"
           "     (the reason is on standard error)\n"
           "  2  usage: an unknown option, a missing or bad value\n"
           "  3  nothing could start: the source is missing or unreadable, or holds no video\n"
           "  4  cancelled by SIGINT, SIGTERM, SIGHUP or SIGPIPE; what it wrote is removed\n"
           "  128+N  a second stop signal N ended the run at once (130 for a second SIGINT)\n";
}

std::string NothingRecordedProblem(const Storage::ExportError& result, const boost::posix_time::ptime& from,
                                   const boost::posix_time::ptime& to) {
    // rfind from position 0 can match only at the start, so this is a prefix test on the message.
    if (result.kind != Storage::ExportNothingFound || result.text.rfind("No video files to export", 0) != 0) return {};
    return "nothing is recorded in the chosen channels from " + TimeOrNone(from, "the first recording") + " to " +
           TimeOrNone(to, "the last recording");
}
