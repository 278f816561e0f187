#pragma once
// The free-space query of the log writer, replaceable so tests can fake a full disk.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace HalvikLog {

// Bytes available to the caller in the folder; empty when the query fails.
std::optional<uint64_t> FreeBytesIn(const std::string& folder);

// Replaces the query (tests); an empty function restores the real one.
using FreeSpaceQuery = std::function<std::optional<uint64_t>(const std::string&)>;
void SetFreeSpaceQueryForTest(FreeSpaceQuery query);

}  // namespace HalvikLog
