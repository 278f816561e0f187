#pragma once
// Self-playing files: a program file that carries a video behind a fixed marker and a 16-byte
// password digest. Finding the video, checking the password and copying the video out.
#include <array>
#include <cstdint>
#include <string>

class QString;

// The marker, 54 bytes, no terminator.
inline constexpr char kEmbeddedVideoMarker[] = "KORVEX_ONE_VIDEO{B07B576E-5A7B-4152-B398-6342F89AA925}";
inline constexpr std::size_t kEmbeddedVideoMarkerSize = sizeof(kEmbeddedVideoMarker) - 1;
// Only a marker within the first 50 MiB of the file counts.
inline constexpr uint64_t kEmbeddedVideoScanLimit = 52428800;
// The copy moves the video in blocks of 5 MiB.
inline constexpr std::size_t kEmbeddedVideoCopyBlock = 5242880;

using PasswordDigest = std::array<uint8_t, 16>;

// Looks for the video in the file at `path`. `offset` is the byte after the digest (0 when the
// file carries no video: no marker in the first 50 MiB, or nothing behind the digest); `digest`
// is all zero then. Writes one debug line with the result.
void FindEmbeddedVideo(const std::string& path, uint64_t& offset, PasswordDigest& digest);

// The file the `executable` option names (already absolute), or else the parent's executable.
std::string ResolveExecutablePath(const std::string& parentPath, const std::string& executable);

// True when the digest asks for no password (all zero).
bool IsOpenDigest(const PasswordDigest& digest);
// True when the MD5 digest of the UTF-8 bytes of `password` is `digest`; the bytes are compared
// in constant time.
bool PasswordMatches(const QString& password, const PasswordDigest& digest);

// Copies the video from `offset` to the end of `carrier` into `destination`. The copy lands in a
// temporary file beside the destination and replaces it only when complete and on the disk, so
// a failure leaves the destination as it was and no temporary behind. False with a one-line
// `problem` when anything fails.
bool ExtractEmbeddedVideo(const std::string& carrier, uint64_t offset, const std::string& destination,
                          std::string& problem);
