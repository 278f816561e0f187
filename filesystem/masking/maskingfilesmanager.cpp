/*
 * Keeps the masks of a volume in files split by camera, calendar day and part, next to an index
 * that says which object has masks on which day and when that day's file was last written. Day
 * files are found through the index or from a trajectory's box times, edited in memory in a
 * DayFileBatch, and written by its Flush. Flush also copies the new file times into the index, so
 * WriteIndex has to come after it, as in RemoveObjects. The Indexes object is shared by these
 * steps and also remembers which days of a camera were already handed out for loading.
 */
#include "filesystem/masking/maskingfilesmanager.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <tuple>

#include "filesystem/masking/masking_log.h"
#include "filesystem/masking/maskingfileserializer.h"
#include "filesystem/masking/maskingtime.h"
#include "platform/files/atomic_file.h"
#include "platform/files/file_io.h"
#include "platform/files/file_times.h"

using namespace MaskingBinaryFormat;
using MFM = MaskingFilesManager;

namespace {

// 256 MiB, room for about 6.2 million rows at 43 bytes each. ReadIndex reports a larger file as
// too large and takes no rows from it.
constexpr std::size_t kMaxIndexSize = std::size_t{256} << 20;
// Ten years of day files for one object; a box beyond that comes from a damaged request.
constexpr std::size_t kMaxDaysPerTrajectory = 3660;

// Narrows the date to the field widths of an index row: two bytes for the year, one each for month
// and day.
MFM::DayKey DayKeyOf(const MaskingTime::LocalDate& date) {
    MFM::DayKey key;
    key.year = static_cast<int16_t>(date.year);
    key.month = static_cast<int8_t>(date.month);
    key.day = static_cast<int8_t>(date.day);
    return key;
}

MaskingTime::LocalDate DateOfKey(const MFM::DayKey& key) { return {key.year, key.month, key.day}; }

// Copies through memcpy because row fields are packed and may be unaligned: the eight-byte file
// time starts at offset 26.
template <typename T>
void PutLe(uint8_t* out, T value) {
    std::memcpy(out, &value, sizeof(T));  // the host is little-endian, as the format
}

template <typename T>
T GetLe(const uint8_t* in) {
    T value;
    std::memcpy(&value, in, sizeof(T));
    return value;
}

// Adds one row to the index per call. It returns the bytes consumed for a skipped row as well, so
// the caller's count of the array stays right.
class IndexParser final : public ArrayParser {
public:
    explicit IndexParser(MFM::Indexes& indexes) : m_indexes(indexes) {}
    uint64_t Parse(InStream& stream, const Header&) override {
        // Row layout by offset: camera 0-3, object id 4-19, year 20-21, month 22, day 23, part
        // 24-25, file time 26-33, reserved 34-37, 38 bytes in all. IndexWritter fills the same
        // offsets, so a change here must be made there too.
        uint8_t row[MFM::kIndexRowSize];
        uint64_t consumed = 0;
        // A row of another value type is skipped whole; no zero row enters the index.
        if (!ReadFixedElement(stream, row, sizeof row, TypeFixed, "MaskingFilesManager::IndexRow", consumed)) {
            return consumed;
        }
        MFM::IndexKey key;
        key.camera = GetLe<uint32_t>(row);
        key.objectId = UuidFromBytes(row + 4);
        MFM::DayRecord record;
        record.day.year = GetLe<int16_t>(row + 20);
        record.day.month = static_cast<int8_t>(row[22]);
        record.day.day = static_cast<int8_t>(row[23]);
        record.day.part = GetLe<uint16_t>(row + 24);
        record.fileTime = GetLe<int64_t>(row + 26);
        record.day.reserved = GetLe<int32_t>(row + 34);
        m_indexes.rows[key].insert(record);  // an equal day already there stays
        return consumed;
    }

private:
    MFM::Indexes& m_indexes;
};

// Flattens the nested index into ready rows in the constructor, since the array writer asks for a
// count and for elements by number. Rows follow the map order, camera, then object, then day, so
// equal indexes give equal bytes. The rows are copies; later changes to the index do not reach
// them.
class IndexWritter final : public ArrayWritter {
public:
    explicit IndexWritter(const MFM::Indexes& indexes) {
        for (const auto& [key, days] : indexes.rows) {
            for (const MFM::DayRecord& record : days) {
                std::array<uint8_t, MFM::kIndexRowSize> row{};
                PutLe<uint32_t>(row.data(), key.camera);
                UuidToBytes(key.objectId, row.data() + 4);
                PutLe<int16_t>(row.data() + 20, record.day.year);
                row[22] = static_cast<uint8_t>(record.day.month);
                row[23] = static_cast<uint8_t>(record.day.day);
                PutLe<uint16_t>(row.data() + 24, record.day.part);
                PutLe<int64_t>(row.data() + 26, record.fileTime);
                PutLe<int32_t>(row.data() + 34, record.day.reserved);
                m_rows.push_back(row);
            }
        }
    }
    uint64_t Write(OutStream& stream, std::size_t index) const override {
        uint64_t count = stream.WriteHeader(TypeFixed, MFM::kIndexRowSize);
        count += stream.WriteBytes(m_rows.at(index).data(), MFM::kIndexRowSize);
        // 43 is the 5-byte element header (one type byte, four length bytes) plus the 38-byte row.
        // Size promises the same number, and the declared length of the array depends on both
        // agreeing.
        if (count != 43) throw SerializationWrongSizeException(38, count - 5, "MaskingBinaryFormat::Writer::Write");
        return count;
    }
    uint64_t Size(std::size_t index) const override {
        if (index >= m_rows.size()) throw std::out_of_range("MaskingFilesManager::Indexes::Writter::Size");
        return 43;
    }
    std::size_t Count() const override { return m_rows.size(); }
    uint8_t ElementType() const override { return TypeFixed; }

private:
    std::vector<std::array<uint8_t, MFM::kIndexRowSize>> m_rows;
};

// The archive write policy lets mask commands create the folder they write into.
bool EnsureMetaFolder(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return true;
    // Creates just the last folder level, so the volume folder itself must exist. The second
    // is_directory test accepts a folder that something else created between the two checks.
    if (std::filesystem::create_directory(folder, ec) || std::filesystem::is_directory(folder, ec)) return true;
    Masking::Log(Masking::LogLevel::Error, "cannot create masking folder %s: %s", folder.c_str(),
                 ec.message().c_str());
    return false;
}

}  // namespace

// A key with anyObject set compares equal to all keys of its camera. With rows (5, A), (5, B) and
// (6, A), lower_bound and upper_bound of the probe {5, any} enclose the first two. Such a key is
// for searching; stored in rows it would be equal to several different objects and break the map's
// order.
bool MFM::IndexKeyLess::operator()(const IndexKey& a, const IndexKey& b) const {
    if (a.camera != b.camera) return a.camera < b.camera;
    if (a.anyObject || b.anyObject) return false;
    return a.objectId < b.objectId;
}

// Orders by date and then by part, so parts 0 and 1 of one date are separate days unless a key has
// anyPart set, which matches both. The reserved field takes no part in the comparison.
bool MFM::DayKeyLess::operator()(const DayKey& a, const DayKey& b) const {
    if (std::tie(a.year, a.month, a.day) != std::tie(b.year, b.month, b.day)) {
        return std::tie(a.year, a.month, a.day) < std::tie(b.year, b.month, b.day);
    }
    if (a.anyPart || b.anyPart) return false;
    return a.part < b.part;
}

bool MFM::LoadedDayLess::operator()(const std::pair<int32_t, DayKey>& a, const std::pair<int32_t, DayKey>& b) const {
    if (a.first != b.first) return a.first < b.first;
    return DayKeyLess()(a.second, b.second);
}

std::string MFM::MetaFolder(const std::string& volumePath) { return volumePath + "/META"; }

std::string MFM::IndexPath(const std::string& volumePath) { return MetaFolder(volumePath) + "/MSK.idx"; }

// Camera 26 on 5 March 2024, part 0, gives "/2024-03-05_000_1A.msk" under the META folder; the
// camera is in upper-case hex. The path also serves as the key of a DayFileBatch, so two different
// days must never format to the same name.
std::string MFM::DayFilePath(const std::string& volumePath, const DayKey& day, uint32_t camera) {
    char name[64];
    std::snprintf(name, sizeof name, "/%.04d-%.02d-%.02d_%.03d_%.02X.msk", day.year, day.month, day.day, day.part,
                  camera);
    return MetaFolder(volumePath) + name;
}

void MFM::ParseIndex(Indexes& indexes, const uint8_t* data, std::size_t size) {
    InStream stream(data, size);
    IndexParser parser(indexes);
    ParseRootArray(stream, kIndexRootId, parser);
}

// Adds to what the index already holds and does not clear it first. Errors are logged and not
// passed on; rows parsed before an error stay in the index. A missing index file is logged as an
// error too.
void MFM::ReadIndex(Indexes& indexes, const std::string& volumePath) {
    const std::string path = IndexPath(volumePath);
    std::vector<uint8_t> bytes;
    uint64_t size = 0;
    int error = 0;
    try {
        const linuxhost::ReadStatus status = linuxhost::ReadWholeFile(path, kMaxIndexSize, bytes, size, error);
        if (status != linuxhost::ReadStatus::Ok) {
            throw std::runtime_error("cannot read " + path + ": " +
                                     (status == linuxhost::ReadStatus::TooLarge ? std::string("too large")
                                                                                : std::string(std::strerror(error))));
        }
        ParseIndex(indexes, bytes.data(), bytes.size());
    } catch (const std::exception& e) {
        Masking::Log(Masking::LogLevel::Error, "ParseIndexFile %s", e.what());
    }
}

std::string MFM::IndexBytes(const Indexes& indexes) {
    OutStream stream;
    Writer::WriteRootArray(stream, kIndexRootId, IndexWritter(indexes));
    return std::move(stream.Bytes());
}

// An index that has become empty is still written when a file exists, because otherwise the old
// rows would return at the next ReadIndex.
bool MFM::WriteIndex(const Indexes& indexes, const std::string& volumePath) {
    const std::string path = IndexPath(volumePath);
    try {
        uint64_t size = 0;
        // A volume that never had masks keeps no index of nothing.
        if (indexes.rows.empty() && !linuxhost::FileSizeOf(path, size)) return true;
        const std::string bytes = IndexBytes(indexes);
        if (!EnsureMetaFolder(path)) throw std::runtime_error("no folder for " + path);
        int error = 0;
        if (!linuxhost::ReplaceFileAtomically(path, bytes.data(), bytes.size(), error)) {
            throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
        }
        return true;
    } catch (const std::exception& e) {
        Masking::Log(Masking::LogLevel::Error, "WriteIndexFile %s", e.what());
        return false;
    }
}

// Gives the days the index knows for one object, each with the bounds of the whole day, from
// midnight to the next midnight. The result is a copy, so a caller may remove index entries while
// walking through it.
std::vector<MFM::DayFile> MFM::ListObjectFiles(const Indexes& indexes, const std::string& volumePath,
                                               uint32_t camera, const UuidT& objectId) {
    std::vector<DayFile> files;
    const auto found = indexes.rows.find(IndexKey{camera, objectId, false});
    if (found == indexes.rows.end()) return files;
    for (const DayRecord& record : found->second) {
        DayFile file;
        const MaskingTime::LocalDate date = DateOfKey(record.day);
        file.begin = MaskingTime::MidnightOf(date);
        file.end = MaskingTime::MidnightOf(MaskingTime::NextDay(date));
        file.path = DayFilePath(volumePath, record.day, camera);
        file.key = found->first;
        file.day = record.day;
        files.push_back(std::move(file));
    }
    return files;
}

// Works from the box times and not from the index, so it also names days that have no file yet.
// Bounds are clipped to the trajectory: boxes from 10:00 on Monday to 02:00 on Wednesday give
// Monday 10:00-24:00, the whole of Tuesday, and Wednesday 00:00-02:00.
std::vector<MFM::DayFile> MFM::DayFilesOfTrajectory(const std::string& volumePath, uint32_t camera,
                                                    const MaskingTrajectory& trajectory, const UuidT& objectId) {
    std::vector<DayFile> files;
    // Time 0 is the empty time text, not 1 January 1970: such a box belongs to no day.
    const auto firstBox = trajectory.boxes.upper_bound(0);
    if (firstBox == trajectory.boxes.end()) return files;
    const int64_t first = static_cast<int64_t>(firstBox->first);
    const int64_t last = static_cast<int64_t>(trajectory.boxes.rbegin()->first);
    MaskingTime::LocalDate date = MaskingTime::DateOf(first);
    int64_t d = MaskingTime::MidnightOf(date);
    // Days are stepped by the calendar: a 23- or 25-hour day still ends at the next midnight.
    while (d < last) {
        if (files.size() == kMaxDaysPerTrajectory) {
            Masking::Log(Masking::LogLevel::Error, "%s spans more than %zu days; the later days are not stored",
                         UuidToText(objectId).c_str(), kMaxDaysPerTrajectory);
            break;
        }
        const MaskingTime::LocalDate nextDate = MaskingTime::NextDay(date);
        const int64_t next = MaskingTime::MidnightOf(nextDate);
        DayFile file;
        file.begin = std::max(d, first);
        file.end = std::min(next, last);
        file.day = DayKeyOf(date);
        file.path = DayFilePath(volumePath, file.day, camera);
        file.key = IndexKey{camera, objectId, false};
        files.push_back(std::move(file));
        if (next <= d) break;  // a calendar the C library cannot step
        date = nextDate;
        d = next;
    }
    return files;
}

// Collects the days on which the camera has masks of some object. Objects that share a day share
// its file, and the set reduces them to one entry.
std::set<MFM::DayKey, MFM::DayKeyLess> MFM::CameraDaysInRange(const Indexes& indexes, uint32_t camera, int64_t from,
                                                              int64_t to) {
    std::set<DayKey, DayKeyLess> days;
    const MaskingTime::LocalDate low = MaskingTime::DateOf(from);
    const MaskingTime::LocalDate high = MaskingTime::DateOf(to);
    const IndexKey any{camera, UuidT{}, true};
    const auto begin = indexes.rows.lower_bound(any);
    const auto end = indexes.rows.upper_bound(any);
    for (auto it = begin; it != end; ++it) {
        for (const DayRecord& record : it->second) {
            const MaskingTime::LocalDate date = DateOfKey(record.day);
            // Compares dates, not times, with both ends included: a range from 23:59 on 1 May to
            // 00:00 on 3 May takes in 1, 2 and 3 May.
            if (date < low || high < date) continue;
            days.insert(record.day);
        }
    }
    return days;
}

std::vector<MFM::DayFile> MFM::NewDayFilesOfCamera(Indexes& indexes, const std::string& volumePath, uint32_t camera,
                                                   int64_t from, int64_t to) {
    std::vector<DayFile> files;
    for (const DayKey& day : CameraDaysInRange(indexes, camera, from, to)) {
        // insert tells whether the day was new, so the check and the marking are one step. A later
        // call with an overlapping range returns just the days not handed out before.
        if (!indexes.loadedDays.insert({static_cast<int32_t>(camera), day}).second) continue;
        DayFile file;
        const MaskingTime::LocalDate date = DateOfKey(day);
        file.begin = MaskingTime::MidnightOf(date);
        file.end = MaskingTime::MidnightOf(MaskingTime::NextDay(date));
        file.path = DayFilePath(volumePath, day, camera);
        // The file belongs to the camera and not to one object, hence the key that matches any
        // object.
        file.key = IndexKey{camera, UuidT{}, true};
        file.day = day;
        files.push_back(std::move(file));
    }
    return files;
}

// Returns what the newly loaded days add, not everything in the range; a repeated call for the
// same range gives an empty map. The days are marked before their files are read, so a file that
// could not be read is not tried again with the same Indexes. An object with masks on several days
// is spread over several files and is merged here under its id.
MaskingTrajectoryMap MFM::LoadMaskFiles(Indexes& indexes, const std::string& volumePath, uint32_t camera,
                                        int64_t from, int64_t to) {
    MaskingTrajectoryMap result;
    for (const DayFile& file : NewDayFilesOfCamera(indexes, volumePath, camera, from, to)) {
        for (const auto& [id, trajectory] : ExportMaskingFileSerializer::Deserialize(file.path)) {
            MergeTrajectory(result, id, trajectory);
        }
    }
    return result;
}

// Reads a day file on first use and afterwards returns the same map with the edits made so far.
// Two objects changed in one file thus cost one read and one write, and the second change does not
// lose the first.
MaskingTrajectoryMap& MFM::DayFileBatch::Get(const DayFile& dayFile) {
    auto found = m_files.find(dayFile.path);
    if (found == m_files.end()) {
        found = m_files.emplace(dayFile.path, Entry{dayFile, ExportMaskingFileSerializer::Deserialize(dayFile.path), {}})
                    .first;
    }
    return found->second.map;
}

// Needs an earlier Get for this path; at throws for a path the batch does not hold. The time is
// postponed because the file gets its new write time only in Flush.
void MFM::DayFileBatch::SetTimeLater(const std::string& path, const IndexKey& key, const DayKey& day) {
    m_files.at(path).times.emplace_back(key, day);
}

void MFM::DayFileBatch::DropTimeLater(const std::string& path, const IndexKey& key, const DayKey& day) {
    auto found = m_files.find(path);
    if (found == m_files.end()) return;
    auto& times = found->second.times;
    // Two keys are equal when neither is less than the other, the same rule the index containers
    // use.
    times.erase(std::remove_if(times.begin(), times.end(),
                               [&](const std::pair<IndexKey, DayKey>& item) {
                                   return !IndexKeyLess()(item.first, key) && !IndexKeyLess()(key, item.first) &&
                                          !DayKeyLess()(item.second, day) && !DayKeyLess()(day, item.second);
                               }),
                times.end());
}

// Writes the batch file by file and goes on after a failure, so one bad file does not hold back
// the others. A file that failed keeps its old time in the index. The batch is emptied in either
// case, so the edits of a failed file are not kept for another attempt.
bool MFM::DayFileBatch::Flush(Indexes& indexes) {
    bool ok = true;
    for (auto& [path, entry] : m_files) {
        if (!WriteMaskFile(entry.file, entry.map)) {
            ok = false;
            continue;
        }
        if (entry.times.empty()) continue;
        const auto times = GetFileTimes(path);
        if (!times) continue;
        for (const auto& [key, day] : entry.times) SetDayFileTime(indexes, key, day, times->lastWrite);
    }
    m_files.clear();
    return ok;
}

// Replaces the object's share of one day file with the given part; an empty part removes the
// object. With a batch, nothing reaches the disk until the caller flushes it, and true means just
// that the edit was taken in. Without one, a local batch is made and flushed at once.
bool MFM::UpdateDayFile(Indexes& indexes, const DayFile& dayFile, const UuidT& objectId,
                        const MaskingTrajectory& part, DayFileBatch* batch) {
    if (!batch) {
        DayFileBatch now;
        return UpdateDayFile(indexes, dayFile, objectId, part, &now) && now.Flush(indexes);
    }
    MaskingTrajectoryMap& map = batch->Get(dayFile);
    const std::string id = UuidToText(objectId);
    // emplace does not overwrite an existing key, so the old part has to go first.
    map.erase(id);
    if (!part.boxes.empty()) {
        map.emplace(id, part);
        batch->SetTimeLater(dayFile.path, dayFile.key, dayFile.day);
    } else {
        // Cancels a time noted earlier in the same batch; otherwise Flush would put the entry
        // removed on the next line back into the index.
        batch->DropTimeLater(dayFile.path, dayFile.key, dayFile.day);
        RemoveIndexEntry(indexes, dayFile.key, dayFile.day);
    }
    return true;
}

bool MFM::RemoveObjectFromDayFile(Indexes& indexes, const DayFile& dayFile, const UuidT& objectId,
                                  DayFileBatch* batch) {
    if (!batch) {
        DayFileBatch now;
        return RemoveObjectFromDayFile(indexes, dayFile, objectId, &now) && now.Flush(indexes);
    }
    batch->Get(dayFile).erase(UuidToText(objectId));
    batch->DropTimeLater(dayFile.path, dayFile.key, dayFile.day);
    RemoveIndexEntry(indexes, dayFile.key, dayFile.day);
    return true;
}

bool MFM::RemoveObjects(Indexes& indexes, const std::string& volumePath, uint32_t camera,
                        const std::vector<std::string>& ids) {
    DayFileBatch batch;
    for (const std::string& text : ids) {
        const UuidT id = ParseObjectId(text);
        for (const DayFile& file : ListObjectFiles(indexes, volumePath, camera, id)) {
            RemoveObjectFromDayFile(indexes, file, id, &batch);
        }
    }
    // One batch serves the whole list, so a day file shared by several of the objects is rewritten
    // once.
    const bool ok = batch.Flush(indexes);
    // WriteIndex stands first so that it runs even when a file failed; the result is true when
    // both steps succeeded.
    return WriteIndex(indexes, volumePath) && ok;
}

// The day file is shared by the camera's objects, so a new write time applies to each of them that
// has this day. If objects A and B both have 5 March and A is edited, B's row gets the new time
// too. The loop changes existing rows; the lines after it add the row of the edited object if it
// has none.
void MFM::SetDayFileTime(Indexes& indexes, const IndexKey& key, const DayKey& day, int64_t time) {
    const IndexKey any{key.camera, UuidT{}, true};
    const auto end = indexes.rows.upper_bound(any);
    for (auto it = indexes.rows.lower_bound(any); it != end; ++it) {
        const auto found = it->second.find(DayRecord{day, 0});
        if (found != it->second.end()) found->fileTime = time;
    }
    // The key is rebuilt with anyObject false because operator[] may insert it.
    DaySet& days = indexes.rows[IndexKey{key.camera, key.objectId, false}];
    const auto found = days.find(DayRecord{day, 0});
    if (found == days.end()) days.insert(DayRecord{day, time});
    else found->fileTime = time;
}

void MFM::RemoveIndexEntry(Indexes& indexes, const IndexKey& key, const DayKey& day) {
    const auto found = indexes.rows.find(IndexKey{key.camera, key.objectId, false});
    if (found == indexes.rows.end()) return;
    found->second.erase(DayRecord{day, 0});
    // Drops an object with no days left, so that rows.empty() in WriteIndex really means that
    // there are no masks.
    if (found->second.empty()) indexes.rows.erase(found);
}

// An empty map removes the file instead of writing one without trajectories.
bool MFM::WriteMaskFile(const DayFile& dayFile, const MaskingTrajectoryMap& map) {
    if (map.empty()) {
        int error = 0;
        // A file that is not there, or a folder that is not there, is as good as removed.
        if (!linuxhost::RemoveFile(dayFile.path, error) && error != ENOENT && error != ENOTDIR) {
            Masking::Log(Masking::LogLevel::Error, "cannot remove masking file %s: %s", dayFile.path.c_str(),
                         std::strerror(error));
            return false;
        }
        return true;
    }
    if (!EnsureMetaFolder(dayFile.path)) return false;
    return ExportMaskingFileSerializer::Serialize(dayFile.path, map);
}

// Gives the times in milliseconds, the unit stored in the index rows: 1,500,000,999 ns becomes
// 1500 ms, the rest being cut off. A file that cannot be opened gives no value, and Flush then
// leaves the index times as they were.
std::optional<MFM::FileTimes> MFM::GetFileTimes(const std::string& path) {
    int error = 0;
    linuxhost::UniqueFd fd = linuxhost::OpenFileFor(path, linuxhost::FileAccess::Read,
                                                    linuxhost::FileCreation::OpenExisting,
                                                    linuxhost::ShareMode::Shared, error);
    if (!fd) return std::nullopt;
    const auto times = linuxhost::GetFileTimes(fd.Get());
    if (!times) return std::nullopt;
    constexpr int64_t kNsPerMs = 1000000;
    return FileTimes{times->creation / kNsPerMs, times->lastAccess / kNsPerMs, times->lastWrite / kNsPerMs};
}
