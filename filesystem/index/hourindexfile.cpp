/*
 * Converts the index of one hour between its binary file and a list of channel entries. A load
 * reads the file, decodes one of several record layouts chosen by the leading version number, and
 * then applies the hidden marks kept in a separate file. A save writes the newest layout and
 * replaces the file in one step. Decoding errors are thrown as typed exceptions and caught in
 * LoadIndex, which passes them to Report; failed saves go there too.
 */
#include "filesystem/index/hourindexfile.h"

#include <cstring>
#include <exception>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "filesystem/catalogue/catalogue_log.h"
#include "filesystem/index/fastindexfile.h"
#include "filesystem/index/hiddenrecords.h"
#include "filesystem/index/hournames.h"
#include "filesystem/index/le_bytes.h"
#include "misc/base/halvik_exceptions.h"
#include "platform/files/atomic_file.h"
#include "misc/time/epoch.h"

namespace SentaraFileSystem {

namespace {

inline constexpr char UnknownIndexVersionText[] = "Unknown index version (%d)";
inline constexpr char FailedReadIndexText[] = "Failed to read index (%s) (camera id). File: '%s'.";
inline constexpr char FailedReadIndexCameraIdText[] = "Failed to read index (camera id)";
inline constexpr char FailedReadIndexChannel0Text[] = "Failed to read index (%s (channel = 0). File: '%s'.";
inline constexpr char InvalidIndexEntryTimeText[] = "Index entry time is INVALID";
inline constexpr char InvalidIndexEntryTimeRangeExceptionText[] = "%s. time1=%8d, time2=%8d.";
inline constexpr char InvalidIndexEntryTimeRangeText[] = "Unknown error. time1=%8d, time2=%8d.";
inline constexpr char IndexFileTooLargeText[] = "Index file too large (%llu bytes)";

using UnknownIndexVersion = FormattedException<UnknownIndexVersionText, int>;
using FailedReadIndex = FormattedException<FailedReadIndexText, const char*, std::string>;
using FailedReadIndexCameraId = BasicException<FailedReadIndexCameraIdText>;
using FailedReadIndexChannel0 = FormattedException<FailedReadIndexChannel0Text, const char*, std::string>;
using InvalidIndexEntryTime = BasicException<InvalidIndexEntryTimeText>;
using InvalidIndexEntryTimeRangeException =
    FormattedException<InvalidIndexEntryTimeRangeExceptionText, const char*, int, int>;
using InvalidIndexEntryTimeRange = FormattedException<InvalidIndexEntryTimeRangeText, int, int>;
using IndexFileTooLarge = FormattedException<IndexFileTooLargeText, unsigned long long>;

std::string NamePart(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The epoch plus the entry's milliseconds must be a representable date-time.
void CheckEntryTime(uint64_t milliseconds) {
    const boost::posix_time::ptime& epoch = halvikmisc::Epoch();
    const boost::posix_time::ptime t = epoch + boost::posix_time::milliseconds(static_cast<int64_t>(milliseconds));
    // Decode catches this and throws it again with both times of the entry in the text.
    if (t.is_special() || t.date().year() > 9999) throw InvalidIndexEntryTime();
}

}  // namespace

// Writes the version and then 25 bytes per entry, with each time split in two: a start of
// 1700000000123 becomes 1700000000 at offset 0 and 123 at offset 13. Hidden and protected marks
// are not stored. An empty list still gives a valid 4-byte image. The channel must not be 0,
// because Decode refuses such a record.
std::vector<uint8_t> HourIndexFile::Encode(const std::vector<ChannelDirEntry>& entries) {
    std::vector<uint8_t> out(4 + 25 * entries.size());
    bytes::Put<int32_t>(out.data(), kIndexVersion43777);
    uint8_t* at = out.data() + 4;
    for (const ChannelDirEntry& item : entries) {
        const DirEntry& e = item.m_entry;
        bytes::Put<uint32_t>(at, static_cast<uint32_t>(e.start / 1000));
        bytes::Put<uint32_t>(at + 4, static_cast<uint32_t>(e.finish / 1000));
        bytes::Put<uint32_t>(at + 8, static_cast<uint32_t>(e.fileNumber));
        at[12] = e.volume;
        bytes::Put<uint32_t>(at + 13, static_cast<uint32_t>(e.start % 1000));
        bytes::Put<uint32_t>(at + 17, static_cast<uint32_t>(e.finish % 1000));
        bytes::Put<int32_t>(at + 21, item.m_channel);
        at += 25;
    }
    return out;
}

// Returns false without an error when the data is too short for a version or the version is below
// the wanted one; an unknown version or a bad record throws. Entries are appended as they are
// read, so those before a bad record are already in the list when it throws.
bool HourIndexFile::Decode(const uint8_t* data, std::size_t size, int32_t wantedVersion, uint64_t hourStart,
                           const std::string& indexPath, std::vector<ChannelDirEntry>& entries) {
    if (size < 4) return false;
    const int32_t version = bytes::Get<int32_t>(data);
    // Comes before the range check, so a version lower than the wanted one is turned down quietly
    // even if it is unknown.
    if (version < wantedVersion) return false;
    if (version < kIndexVersion43775 || version > kIndexVersion43777) throw UnknownIndexVersion(version);
    const char* versionText = version == kIndexVersion43777 ? "INDEX_VERSION_3" : "";
    // A record takes 13 + 2 = 15 bytes in kIndexVersion43775, 21 + 4 = 25 in kIndexVersion43777
    // and 21 + 2 = 23 in between. The shortest layout has no millisecond fields.
    const std::size_t fixedSize = version == kIndexVersion43775 ? 13 : 21;
    const std::size_t cameraSize = version == kIndexVersion43777 ? 4 : 2;
    std::size_t at = 4;
    // A tail shorter than the fixed part ends the loop without an error, but a whole fixed part
    // with its camera cut off throws. In the 25-byte layout, 10 leftover bytes are ignored while
    // 22 are an error.
    while (at + fixedSize <= size) {
        const uint8_t* record = data + at;
        ChannelDirEntry item;
        DirEntry& e = item.m_entry;
        const uint32_t beginMs = version == kIndexVersion43775 ? 0 : bytes::Get<uint32_t>(record + 13);
        const uint32_t endMs = version == kIndexVersion43775 ? 0 : bytes::Get<uint32_t>(record + 17);
        // Widened to 64 bits before multiplying, since present-day seconds times 1000 do not fit
        // in 32 bits.
        e.start = static_cast<uint64_t>(bytes::Get<uint32_t>(record)) * 1000 + beginMs;
        e.finish = static_cast<uint64_t>(bytes::Get<uint32_t>(record + 4)) * 1000 + endMs;
        e.fileNumber = static_cast<int32_t>(bytes::Get<uint32_t>(record + 8));
        e.volume = record[12];
        e.isProtected = false;
        // The hidden mark is not part of this file; LoadIndex sets it afterwards from the hidden
        // records.
        e.isHidden = false;
        e.reserved1 = 0;
        e.reserved2 = -1;
        // The hour is not stored in the record either; it comes from the file name by way of
        // LoadIndex.
        e.hourTime = hourStart;
        const int time1 = static_cast<int>(e.start / 1000);
        const int time2 = static_cast<int>(e.finish / 1000);
        try {
            CheckEntryTime(e.start);
            CheckEntryTime(e.finish);
        } catch (const std::exception& error) {
            throw InvalidIndexEntryTimeRangeException(error.what(), time1, time2);
        } catch (...) {
            throw InvalidIndexEntryTimeRange(time1, time2);
        }
        at += fixedSize;
        if (at + cameraSize > size) {
            if (version == kIndexVersion43777) throw FailedReadIndex(versionText, indexPath);
            throw FailedReadIndexCameraId();
        }
        // The 2-byte form is read as signed, so a negative camera number keeps its sign when
        // widened.
        const int32_t camera = cameraSize == 4 ? bytes::Get<int32_t>(data + at)
                                               : static_cast<int32_t>(bytes::Get<int16_t>(data + at));
        at += cameraSize;
        if (camera == 0) throw FailedReadIndexChannel0(versionText, indexPath);
        e.camera = camera;
        item.m_channel = camera;
        entries.push_back(item);
    }
    return true;
}

// Takes two texts: the longer line goes to the log, the other is kept as the last error and handed
// to the error callback, if one is set.
void HourIndexFile::Report(const std::string& logLine, const std::string& reportText) {
    m_lastError = reportText;
    // The line contains paths, so it is passed as an argument; a percent sign in it must not be
    // read as a format.
    CatalogueLog(LogLevel::Error, "%s", logLine.c_str());
    if (m_errorReport) m_errorReport(-1, 0xFFFFFFFFu, reportText);
}

bool HourIndexFile::LoadIndex(const std::string& volumePath, const std::string& indexPath,
                              const std::string& hiddenName, std::vector<ChannelDirEntry>& entries) {
    std::lock_guard guard(m_indexFileLock);
    // Cleared at the start so that a false result can be told apart: with no error text the file
    // did not open, was too short or had too low a version; with text, the failure was reported.
    m_lastError.clear();
    // The first 8 characters of the file name are the hour key, and the hour start derived from it
    // goes into every decoded entry.
    const uint64_t hourStart = HourStartOfKey(NamePart(indexPath).substr(0, 8));
    std::vector<uint8_t> data;
    uint64_t size = 0;
    int error = 0;
    const linuxhost::ReadStatus status = linuxhost::ReadWholeFile(indexPath, kMaxHourIndexSize, data, size, error);
    if (status == linuxhost::ReadStatus::Missing || status == linuxhost::ReadStatus::Failed ||
        status == linuxhost::ReadStatus::Locked)
        return false;  // a file that does not open is no error of its own
    try {
        // Thrown inside the try so that an oversized file is reported the same way as a decoding
        // error.
        if (status == linuxhost::ReadStatus::TooLarge) throw IndexFileTooLarge(static_cast<unsigned long long>(size));
        if (!Decode(data.data(), data.size(), m_indexVersion, hourStart, indexPath, entries)) return false;
    } catch (const std::exception& failure) {
        const std::string text = failure.what();
        Report(m_logPrefix + "[LOAD_INDEX] file exception: '" + text + "', while reading '" + indexPath + "'", text);
        return false;
    }
    // Both the volume path and the hidden file name are needed to find the marks; if either is
    // empty, the entries stay unhidden.
    if (!volumePath.empty() && !hiddenName.empty()) {
        for (const DirEntry& hidden : HiddenRecords::LoadHiddenEntries(volumePath, hiddenName)) {
            for (std::size_t i = 0; i < entries.size(); ++i) {
                DirEntry& e = entries[i].m_entry;
                // The start, finish and camera together identify an entry, the same key
                // SaveHiddenEntries uses. Only the first match is marked, and a hidden record
                // without a match is ignored.
                if (e.start == hidden.start && e.finish == hidden.finish && e.camera == hidden.camera) {
                    e.isHidden = hidden.isHidden;
                    break;
                }
            }
        }
    }
    return true;
}

// Encodes the full list in memory first, so the file is replaced as a whole rather than updated in
// place. A failure goes through Report with its system error text; a success leaves the last error
// untouched.
bool HourIndexFile::SaveIndex(const std::string& indexPath, const std::vector<ChannelDirEntry>& entries) {
    const std::vector<uint8_t> image = Encode(entries);
    int error = 0;
    if (linuxhost::ReplaceFileAtomically(indexPath, image.data(), image.size(), error)) return true;
    const std::string text = std::strerror(error);
    Report(m_logPrefix + "[SAVE_INDEX] Saving index file '" + indexPath + "' failed: " + text,
           "Saving index file [" + indexPath + "] failed. Error: " + text);
    return false;
}

}  // namespace SentaraFileSystem
