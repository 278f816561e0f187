#pragma once
// The archive's fixed-record container: a 106-byte header (10-byte signature, uint64 version,
// int64 creation time in ms since 1970 UTC, 80 zero bytes) and records back to back. It carries
// the fast index (INDEX/fastIndex.index) and the hidden-records files (INDEX_DATA/<key>.data).
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace SentaraFileSystem {

inline constexpr std::size_t kFastIndexHeaderSize = 106;
// Larger containers are refused rather than read into memory (the fast index of the largest
// archive is a few tens of MiB).
inline constexpr std::size_t kMaxContainerSize = 256u << 20;

using ContainerHeader = std::array<uint8_t, kFastIndexHeaderSize>;

// Non-template parts of the container.
class FastIndexFileBase {
public:
    struct LoadResult {
        bool failed = true;
        bool locked = false;  // another process held the file for the whole wait
        uint64_t fileSize = 0;
    };
    using MessageEvent = std::function<void(const std::string& text)>;
    using Clock = std::function<int64_t()>;  // ms since 1970 UTC

    FastIndexFileBase(uint64_t version, std::string signature, std::string fileName, std::string folderName);

    std::string FilePath(const std::string& volumePath) const;
    ContainerHeader MakeHeader(uint64_t version, const std::string& signature) const;
    bool CheckHeader(const uint8_t* header) const;
    bool Remove(const std::string& volumePath);

    // Sizes of the successive writes of a Save of `total` record bytes with a buffer of `mib`.
    static std::vector<std::size_t> ChunkPlan(std::size_t total, int32_t mib);

    void SetMessageEvent(MessageEvent event) { messageEvent = std::move(event); }
    // Replaces the clock of the creation time (tests that need byte-identical files).
    void SetClock(Clock newClock) { clock = std::move(newClock); }

    uint64_t Version() const { return version; }

protected:
    void Message(const std::string& text) const;
    // Reads the whole file and checks its header; on success `data` holds the file.
    LoadResult LoadBytes(const std::string& volumePath, std::vector<uint8_t>& data) const;
    bool SaveBytes(const std::string& volumePath, std::size_t recordSize, std::size_t recordCount,
                   const std::function<void(std::size_t index, uint8_t* at)>& encode, int32_t mib);
    bool AppendBytes(const std::string& volumePath, const uint8_t* record, std::size_t size);

    uint64_t version;
    std::string signature;
    std::string fileName;
    std::string folderName;
    std::recursive_mutex lock;
    MessageEvent messageEvent;
    Clock clock;
};

template <class Record>
class FastIndexFile : public FastIndexFileBase {
public:
    using FastIndexFileBase::FastIndexFileBase;

    // Hands each whole record to the callback in file order. A torn last record (shorter than
    // the record size) is left out.
    LoadResult Load(const std::string& volumePath, const std::function<void(const Record&)>& callback) const {
        std::vector<uint8_t> data;
        LoadResult result = LoadBytes(volumePath, data);
        if (result.failed) return result;
        for (std::size_t at = kFastIndexHeaderSize; at + Record::kSize <= data.size(); at += Record::kSize)
            callback(Record::Decode(data.data() + at));
        return result;
    }

    // Replaces the file by the list; an empty list removes it. False after the failure was
    // reported through the message event; the old file is then whole.
    bool Save(const std::string& volumePath, const std::vector<Record>& records, int32_t writeBufferMiB) {
        return SaveBytes(
            volumePath, Record::kSize, records.size(),
            [&](std::size_t index, uint8_t* at) { records[index].Encode(at); }, writeBufferMiB);
    }

    bool Append(const std::string& volumePath, const Record& record) {
        uint8_t bytes[Record::kSize];
        record.Encode(bytes);
        return AppendBytes(volumePath, bytes, Record::kSize);
    }
};

}  // namespace SentaraFileSystem
