#pragma once
// Signing and verifying one file: the last 64 bytes of a signed file are the lower-case
// hexadecimal SHA-256 of every byte before them followed by the key.
#include <cstddef>
#include <string>

namespace watermark {

inline constexpr std::size_t kTrailerSize = 64;

// Appends the trailer; the bytes already in the file are never rewritten.
// Throws FileError.
void SignFile(const std::string& path, const std::string& key);

// True when the trailer matches. Throws FileError when the file cannot be read, is shorter
// than a trailer or its trailer is not hexadecimal.
bool VerifyFile(const std::string& path, const std::string& key);

}  // namespace watermark
