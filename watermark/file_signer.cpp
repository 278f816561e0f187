#include "watermark/file_signer.h"

#include "watermark/file_descriptor.h"
#include "watermark/file_error.h"
#include "watermark/sha256_hasher.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>

namespace watermark {
namespace {

// Large enough to keep the hash busy, small enough to stay in the cache.
constexpr std::size_t kChunkSize = 256 * 1024;

// Feeds the file from its start into the hasher, `limit` bytes or, without one, up to the end.
// Returns how many bytes went in.
uint64_t HashContents(const FileDescriptor& file, Sha256Hasher& hasher, std::optional<uint64_t> limit)
{
    const auto buffer = std::make_unique<unsigned char[]>(kChunkSize);
    uint64_t offset = 0;
    while (!limit || offset < *limit) {
        std::size_t want = kChunkSize;
        if (limit)
            want = static_cast<std::size_t>(std::min<uint64_t>(*limit - offset, kChunkSize));
        const std::size_t got = file.ReadAt(std::span(buffer.get(), want), offset);
        hasher.Update(std::span<const unsigned char>(buffer.get(), got));
        offset += got;
        if (got < want)
            break;
    }
    if (limit && offset < *limit)
        throw FileError(file.Path() + ": read: file shrank while being read");
    return offset;
}

bool IsHexDigit(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

void SignFile(const std::string& path, const std::string& key)
{
    const FileDescriptor file(path, linuxhost::FileAccess::ReadWrite);
    file.AdviseSequential();
    Sha256Hasher hasher;
    const uint64_t hashed = HashContents(file, hasher, std::nullopt);
    hasher.Update(key);
    const std::string trailer = hasher.FinalHex();

    // Writing behind the hashed bytes keeps the signature true to them; a file that grew
    // meanwhile would get a wrong trailer, so it is left alone.
    if (file.Size() != hashed)
        throw FileError(path + ": append: file changed while being signed");
    try {
        file.WriteAt(std::span(reinterpret_cast<const unsigned char*>(trailer.data()), trailer.size()), hashed);
    } catch (const FileError&) {
        // A torn trailer would only make the file fail later; put the file back as it was.
        file.Truncate(hashed);
        throw;
    }
}

bool VerifyFile(const std::string& path, const std::string& key)
{
    const FileDescriptor file(path, linuxhost::FileAccess::Read);
    const uint64_t size = file.Size();
    if (size < kTrailerSize)
        throw FileError::User("file size too small");

    const uint64_t body = size - kTrailerSize;
    std::array<unsigned char, kTrailerSize> stored{};
    if (file.ReadAt(stored, body) != kTrailerSize)
        throw FileError(path + ": read: file shrank while being read");
    if (!std::all_of(stored.begin(), stored.end(), IsHexDigit))
        throw FileError::User("could not decode signature");

    file.AdviseSequential();
    Sha256Hasher hasher;
    HashContents(file, hasher, body);
    hasher.Update(key);
    const std::string expected = hasher.FinalHex();
    // Upper-case digits decode but never match: the stored text is compared as written.
    return CRYPTO_memcmp(expected.data(), stored.data(), kTrailerSize) == 0;
}

}  // namespace watermark
