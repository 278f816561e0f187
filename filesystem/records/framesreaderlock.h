#pragma once
// One process-wide recursive lock over every record-file access of every frames reader: probe,
// open, index load and frame read. At any moment one thread of the process reads a record file.
#include <mutex>

namespace records {

std::recursive_mutex& FramesReaderLock();

}  // namespace records
