#pragma once
// The fast index of a volume, INDEX/fastIndex.index: for every camera the hours that have records
// on the volume, each with its hidden mark.
#include "filesystem/index/fastindexfile.h"
#include "filesystem/index/indexrecords.h"
#include "filesystem/catalogue/archivelayout.h"

namespace SentaraFileSystem {

inline constexpr const char* kFastIndexSignature = "FAST_INDEX";
inline constexpr uint64_t kFastIndexVersion = 2;
inline constexpr const char* kFastIndexFolder = archivelayout::kIndexFolder;
inline constexpr const char* kFastIndexFileName = "fastIndex.index";

class FastIndex : public FastIndexFile<HourEntry> {
public:
    FastIndex() : FastIndexFile<HourEntry>(kFastIndexVersion, kFastIndexSignature, kFastIndexFileName, kFastIndexFolder) {}
};

}  // namespace SentaraFileSystem
