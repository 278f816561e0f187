#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Creates `zipPath` (replacing it) with one deflated entry holding `filePath` under its file name.
// Returns the archive's close result (0 = ZIP_OK); failures are written to stderr.
int AddFileToZip(const std::string& filePath, const std::string& zipPath);
// zlib stream (level 9, window 15, memory level 8); empty for null or empty input.
std::vector<uint8_t> CompressBuffer(const void* data, std::size_t size);
// Bytes of one zlib stream. Corrupt or truncated input gives what was decoded before the damage.
std::vector<uint8_t> DecompressBuffer(const void* data, int size);
// New sequential identifier, "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in upper-case hexadecimal.
std::string CreateGuidText();
