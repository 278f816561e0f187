/*
 * Stores fixed-size records behind a checked header, working on raw bytes while the FastIndexFile
 * template converts records to and from them. A save builds the header, encodes the records chunk
 * by chunk and commits through an atomic writer; a load reads the whole file at once and reports
 * success only after the size and header checks pass. Save, append and remove share one recursive
 * lock. Failures become text for the message event plus a false or failed result.
 */
#include "filesystem/index/fastindexfile.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "filesystem/index/le_bytes.h"
#include "platform/files/atomic_file.h"

namespace SentaraFileSystem {

namespace {

// Replaces %1% by a and %2% by b and copies all other characters. The loop's own ++p adds to p +=
// 2, so the three characters of a marker are skipped together. Inserted text is not scanned again,
// so a path that itself contains "%1%" comes out unchanged.
std::string Format2(const char* format, const std::string& a, const std::string& b = {}) {
    std::string out;
    for (const char* p = format; *p; ++p) {
        if (p[0] == '%' && (p[1] == '1' || p[1] == '2') && p[2] == '%') {
            out += p[1] == '1' ? a : b;
            p += 2;
        } else {
            out.push_back(*p);
        }
    }
    return out;
}

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1000;
}

}  // namespace

FastIndexFileBase::FastIndexFileBase(uint64_t version, std::string signature, std::string fileName,
                                     std::string folderName)
    : version(version),
      signature(std::move(signature)),
      fileName(std::move(fileName)),
      folderName(std::move(folderName)),
      clock(&NowMs) {}

std::string FastIndexFileBase::FilePath(const std::string& volumePath) const {
    return volumePath + "/" + folderName + "/" + fileName;
}

ContainerHeader FastIndexFileBase::MakeHeader(uint64_t headerVersion, const std::string& headerSignature) const {
    ContainerHeader header{};
    // The signature field is 10 bytes: a longer signature is cut there, and a shorter one is
    // padded by the zeros the header starts with.
    std::memcpy(header.data(), headerSignature.data(), std::min<std::size_t>(headerSignature.size(), 10));
    bytes::Put<uint64_t>(header.data() + 10, headerVersion);
    // SetClock may have installed an empty function; calling that would throw, so the system time
    // is used instead.
    bytes::Put<int64_t>(header.data() + 18, clock ? clock() : NowMs());
    return header;
}

// Compares just the signature and the version; the creation time may differ freely. The version
// must match exactly, so a newer file is refused as well as an older one.
bool FastIndexFileBase::CheckHeader(const uint8_t* header) const {
    const std::size_t length = std::min<std::size_t>(signature.size(), 10);
    return std::memcmp(header, signature.data(), length) == 0 && bytes::Get<uint64_t>(header + 10) == version;
}

void FastIndexFileBase::Message(const std::string& text) const {
    if (messageEvent) messageEvent(text);
}

// Splits total into chunks of mib MiB with the remainder last: 2621440 bytes at 1 MiB give
// 1048576, 1048576 and 524288. A mib below 1 gives one chunk of the full size, and a total of 0
// gives an empty plan.
std::vector<std::size_t> FastIndexFileBase::ChunkPlan(std::size_t total, int32_t mib) {
    std::vector<std::size_t> plan;
    std::size_t chunk = mib >= 1 ? static_cast<std::size_t>(mib) * 1048576u : total;
    chunk = std::min(chunk, total);
    std::size_t written = 0;
    while (written < total) {
        plan.push_back(chunk);
        written += chunk;
        chunk = std::min(total - written, chunk);
    }
    return plan;
}

// The result starts out as failed and is cleared only at the end, so each early return reports a
// failure without setting it. The file size is filled in before the status is examined.
FastIndexFileBase::LoadResult FastIndexFileBase::LoadBytes(const std::string& volumePath,
                                                           std::vector<uint8_t>& data) const {
    const std::string path = FilePath(volumePath);
    LoadResult result;
    uint64_t size = 0;
    int error = 0;
    const linuxhost::ReadStatus status = linuxhost::ReadWholeFile(path, kMaxContainerSize, data, size, error);
    result.fileSize = size;
    switch (status) {
        case linuxhost::ReadStatus::Ok: break;
        case linuxhost::ReadStatus::TooLarge:
            Message(Format2("[ERROR][INDEX][FASTINDEX][LOAD][ERROR] Failed to load fast index file \"%1%\".", path) +
                    " File of " + std::to_string(size) + " bytes is too large.");
            return result;
        case linuxhost::ReadStatus::Locked:
            // Kept apart from other failures so that a caller can tell a busy file from a damaged
            // one, as SaveHiddenEntries does.
            result.locked = true;
            Message(Format2("[ERROR][INDEX][FASTINDEX][LOAD][ERROR] Failed to load fast index file \"%1%\".", path));
            return result;
        default: Message(std::string(std::strerror(error)) + ": \"" + path + "\""); return result;
    }
    // CheckHeader reads the first 18 bytes without knowing the length, so this test has to come
    // before it.
    if (data.size() < kFastIndexHeaderSize) {
        Message(Format2("[ERROR][INDEX][FASTINDEX][HEADER][ERROR] Header invalid size: %1% bytes, file: \"%2%\".",
                        std::to_string(data.size()), path));
        return result;
    }
    if (!CheckHeader(data.data())) {
        Message(Format2("[ERROR][INDEX][FASTINDEX][HEADER][ERROR] Failed to check header for fast index file \"%1%\".",
                        path));
        return result;
    }
    result.failed = false;
    return result;
}

bool FastIndexFileBase::SaveBytes(const std::string& volumePath, std::size_t recordSize, std::size_t recordCount,
                                  const std::function<void(std::size_t, uint8_t*)>& encode, int32_t mib) {
    std::lock_guard guard(lock);
    // Remove takes the same lock again, which works only because the mutex is recursive.
    if (recordCount == 0) return Remove(volumePath);
    const std::string path = FilePath(volumePath);
    linuxhost::AtomicFileWriter writer(path);
    auto fail = [&](int error) {
        Message(Format2("[ERROR][INDEX][FASTINDEX][SAVE][ERROR] Failed to save fast index file. Error: %1%",
                        std::string(std::strerror(error)) + " (" + path + ")"));
        return false;
    };
    if (!writer.Open()) return fail(writer.Error());
    const ContainerHeader header = MakeHeader(version, signature);
    if (!writer.Write(header.data(), header.size())) return fail(writer.Error());
    // Records are encoded a chunk at a time, so a large list needs no second whole-file buffer.
    std::vector<uint8_t> buffer;
    // Counts record bytes already placed, across all chunks; the record index and the offset
    // inside that record both follow from it.
    std::size_t next = 0;
    for (const std::size_t chunk : ChunkPlan(recordCount * recordSize, mib)) {
        buffer.resize(chunk);
        std::size_t filled = 0;
        // A chunk boundary may fall inside a record: encode whole records into a spill buffer.
        while (filled < chunk) {
            // With 21-byte records and 1 MiB chunks, 49932 whole records fill 1048572 bytes.
            // Record 49932 then gives its first 4 bytes to this chunk, and the next chunk starts
            // with next % 21 = 4 and takes the other 17.
            const std::size_t recordIndex = next / recordSize;
            const std::size_t inRecord = next % recordSize;
            if (inRecord == 0 && chunk - filled >= recordSize) {
                encode(recordIndex, buffer.data() + filled);
                filled += recordSize;
                next += recordSize;
            } else {
                // Holds one complete record, so recordSize must not exceed 64.
                uint8_t record[64];
                encode(recordIndex, record);
                const std::size_t take = std::min(recordSize - inRecord, chunk - filled);
                std::memcpy(buffer.data() + filled, record + inRecord, take);
                filled += take;
                next += take;
            }
        }
        if (!writer.Write(buffer.data(), chunk)) return fail(writer.Error());
    }
    // The new content takes the place of the old file here, so every earlier failure returns
    // before this step.
    if (!writer.Commit()) return fail(writer.Error());
    return true;
}

bool FastIndexFileBase::AppendBytes(const std::string& volumePath, const uint8_t* record, std::size_t size) {
    std::lock_guard guard(lock);
    const ContainerHeader header = MakeHeader(version, signature);
    int error = 0;
    if (!linuxhost::AppendToFile(FilePath(volumePath), std::vector<uint8_t>(header.begin(), header.end()), record, size,
                                 error)) {
        Message("[ERROR][INDEX][FASTINDEX] Failed add. Error: " + std::string(std::strerror(error)) + ".");
        return false;
    }
    return true;
}

bool FastIndexFileBase::Remove(const std::string& volumePath) {
    std::lock_guard guard(lock);
    const std::string path = FilePath(volumePath);
    uint64_t size = 0;
    // A file that is not there counts as removed, without a message, so saving an empty list twice
    // succeeds both times.
    if (!linuxhost::FileSizeOf(path, size)) return true;
    int error = 0;
    if (!linuxhost::RemoveFile(path, error)) {
        Message("[ERROR][INDEX][FASTINDEX][DELETE][ERROR] Failed to delete fast index file: \"" + path +
                "\", error: " + std::strerror(error) + ".");
        return false;
    }
    Message(Format2("[INDEX][FASTINDEX][DELETE] File \"%1%\" removed.", path));
    return true;
}

}  // namespace SentaraFileSystem
