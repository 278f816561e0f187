#pragma once
// The frames index in the native binary archive of a 64-bit Windows writer (library versions up
// to 17). Our own decoder and encoder of that byte layout: a binary archive of the local Boost
// reads and writes other widths and would refuse these bytes.
#include <cstdint>
#include <vector>

#include "filesystem/records/framesindexentry.h"

namespace records {

inline constexpr unsigned kBinaryArchiveNewestVersion = 17;
inline constexpr std::size_t kBinaryIndexEntrySize = 17;

// Throws boost::archive::archive_exception with the code the library would report.
FramesIndex LoadBinaryFramesIndex(const uint8_t* bytes, std::size_t size);

}  // namespace records
