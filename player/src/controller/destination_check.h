#pragma once
// Why an export's destination could not take it, in words a user can act on; the export's own
// result only has the system's message for its error value.
#include <string>

// Empty when nothing is wrong with the destination as such; else one sentence: the destination
// lies inside the source (roots joined by '|'), or on a pseudo or read-only file system, or in a
// folder that cannot be written.
std::string DestinationProblem(const std::string& source, const std::string& destination);
