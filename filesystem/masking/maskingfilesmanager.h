#pragma once
// Masking files of one volume: the META folder, one day file per camera, local day and part,
// and the index MSK.idx of which objects have data in which day file. No operation here locks;
// the masking manager holds its lock around all of them.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "filesystem/masking/maskingbinaryformat.h"
#include "filesystem/masking/maskingrecords.h"

class MaskingFilesManager {
public:
    struct IndexKey {
        uint32_t camera = 0;
        MaskingBinaryFormat::UuidT objectId;
        bool anyObject = false;  // equivalent to every key of its camera
    };

    struct DayKey {
        int16_t year = 0;
        int8_t month = 0;
        int8_t day = 0;
        int32_t reserved = 0;
        uint16_t part = 0;
        bool anyPart = false;
    };

    struct DayRecord {
        DayKey day;
        mutable int64_t fileTime = 0;  // not part of the order
    };

    struct IndexKeyLess {
        bool operator()(const IndexKey& a, const IndexKey& b) const;
    };
    struct DayKeyLess {
        bool operator()(const DayKey& a, const DayKey& b) const;
        bool operator()(const DayRecord& a, const DayRecord& b) const { return (*this)(a.day, b.day); }
    };
    struct LoadedDayLess {
        bool operator()(const std::pair<int32_t, DayKey>& a, const std::pair<int32_t, DayKey>& b) const;
    };

    using DaySet = std::set<DayRecord, DayKeyLess>;

    struct Indexes {
        std::map<IndexKey, DaySet, IndexKeyLess> rows;
        std::set<std::pair<int32_t, DayKey>, LoadedDayLess> loadedDays;
    };

    struct DayFile {
        int64_t begin = 0;
        int64_t end = 0;
        std::string path;
        IndexKey key;
        DayKey day;
    };

    // Day files of one request, held in memory until the request ends: each is read once and
    // written once, however many objects of the request touch it.
    class DayFileBatch {
    public:
        MaskingTrajectoryMap& Get(const DayFile& dayFile);
        // The file's write time goes into the index for (key, day) once it is written.
        void SetTimeLater(const std::string& path, const IndexKey& key, const DayKey& day);
        void DropTimeLater(const std::string& path, const IndexKey& key, const DayKey& day);
        // Writes every file; false when one could not be written.
        bool Flush(Indexes& indexes);

    private:
        struct Entry {
            DayFile file;
            MaskingTrajectoryMap map;
            std::vector<std::pair<IndexKey, DayKey>> times;
        };
        std::map<std::string, Entry> m_files;
    };

    // 38 bytes on disk, no padding.
    static constexpr std::size_t kIndexRowSize = 38;
    static constexpr uint16_t kIndexRootId = 21;

    static std::string MetaFolder(const std::string& volumePath);
    static std::string IndexPath(const std::string& volumePath);
    static std::string DayFilePath(const std::string& volumePath, const DayKey& day, uint32_t camera);

    static void ReadIndex(Indexes& indexes, const std::string& volumePath);
    static void ParseIndex(Indexes& indexes, const uint8_t* data, std::size_t size);
    // False when the file could not be written; the in-memory index is unchanged either way.
    static bool WriteIndex(const Indexes& indexes, const std::string& volumePath);
    static std::string IndexBytes(const Indexes& indexes);

    static std::vector<DayFile> ListObjectFiles(const Indexes& indexes, const std::string& volumePath,
                                                uint32_t camera, const MaskingBinaryFormat::UuidT& objectId);
    static std::vector<DayFile> DayFilesOfTrajectory(const std::string& volumePath, uint32_t camera,
                                                     const MaskingTrajectory& trajectory,
                                                     const MaskingBinaryFormat::UuidT& objectId);
    static std::set<DayKey, DayKeyLess> CameraDaysInRange(const Indexes& indexes, uint32_t camera, int64_t from,
                                                          int64_t to);
    static std::vector<DayFile> NewDayFilesOfCamera(Indexes& indexes, const std::string& volumePath, uint32_t camera,
                                                    int64_t from, int64_t to);
    static MaskingTrajectoryMap LoadMaskFiles(Indexes& indexes, const std::string& volumePath, uint32_t camera,
                                              int64_t from, int64_t to);
    // The write operations answer false when a file could not be written.
    // With a batch the file changes wait for its Flush; without one they are written at once.
    static bool UpdateDayFile(Indexes& indexes, const DayFile& dayFile, const MaskingBinaryFormat::UuidT& objectId,
                              const MaskingTrajectory& part, DayFileBatch* batch = nullptr);
    static bool RemoveObjectFromDayFile(Indexes& indexes, const DayFile& dayFile,
                                        const MaskingBinaryFormat::UuidT& objectId, DayFileBatch* batch = nullptr);
    // Writes the volume's index at the end.
    static bool RemoveObjects(Indexes& indexes, const std::string& volumePath, uint32_t camera,
                              const std::vector<std::string>& ids);
    static void SetDayFileTime(Indexes& indexes, const IndexKey& key, const DayKey& day, int64_t time);
    static void RemoveIndexEntry(Indexes& indexes, const IndexKey& key, const DayKey& day);
    static bool WriteMaskFile(const DayFile& dayFile, const MaskingTrajectoryMap& map);

    struct FileTimes {
        int64_t creation = 0;
        int64_t lastAccess = 0;
        int64_t lastWrite = 0;
    };
    static std::optional<FileTimes> GetFileTimes(const std::string& path);
};
