#pragma once
// The time a record command names. A command that acts on "the record at T" must never act on
// an unbounded range because T did not parse: a missing, blank, impossible or zero time is
// refused before anything is looked up.
#include <cstdint>
#include <string>

#include "misc/time/tss.h"

namespace SentaraFileSystem {

// A local "dd-mm-yy[ HH:MM:SS[.mmm]]" text with day, month and year written out, a real date
// and time of day, after 1970-01-01 UTC. `time` and `unixMs` are set only when it is one.
bool ParseCommandTime(const std::string& text, TSS& time, uint64_t& unixMs);

}  // namespace SentaraFileSystem
