#pragma once
// The archive engine's commands carry times as its own text, local "dd-mm-yy HH:MM:SS.mmm"; the
// tool takes the common form from the user and writes the engine's text only at this edge.
#include <cstdint>
#include <string>

// "dd-mm-yy HH:MM:SS.mmm" of the process's local time for a UTC instant.
std::string EngineTimeText(int64_t utcMs);
