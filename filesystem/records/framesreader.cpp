/*
 * Holds what the record readers share: opening a file, working out where its frames lie, and
 * filling a frame from one record. Open reads the footer, the index trailer and the access prefix,
 * then lets LoadIndex build the index from those bounds. To read a record, the file must first
 * stand at its header; PeekRecordHead leaves it there, and ReadFrameAt reads on from that place.
 * File access in these methods runs under one recursive lock, so code already holding it can call
 * them.
 */
#include "filesystem/records/framesreader.h"

#include <filesystem>
#include <atomic>
#include <exception>
#include <mutex>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "client/videofrm.h"
#include "filesystem/records/framesreaderlock.h"
#include "filesystem/records/recordfile.h"
#include "log/halviklogger.h"
#include "misc/files/properties.h"
#include "platform/text/local_time.h"
#include "platform/text/text_convert.h"
#include "misc/time/epoch.h"

namespace {

constexpr uint64_t kPageSize = 0x100000;
constexpr const char* kVideoKey = "SOFTWARE\\Halvik\\Sentara\\Video";

// -1 means the setting has not been read yet; afterwards it holds 0 or 1 for the whole process.
std::atomic<int> g_correctFrameNumber{-1};

uint32_t Le32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

uint16_t Le16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

// The name without folder and without its last extension.
std::string BareName(const std::string& path) {
    // "/rec/a.b/cam.01.dat" gives "cam.01": the folder goes first, so a dot in a folder name is
    // never taken for the extension.
    const std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

}  // namespace

namespace records {

// Moves from the calendar's own epoch to 1970; LocalTssOf adds the same constant back.
int64_t UtcMsOf(const TSS& local) {
    return static_cast<int64_t>(CalendarTime::ToMilliseconds(local)) - static_cast<int64_t>(CalendarTime::kUnixEpochMs);
}

TSS LocalTssOf(int64_t utcMs) {
    TSS out;
    CalendarTime::FromMilliseconds(out, static_cast<uint64_t>(utcMs + static_cast<int64_t>(CalendarTime::kUnixEpochMs)));
    return out;
}

// The day is added to the calendar date, not to a UTC moment, so a local day of 23 or 25 hours
// still leads to the next date. 28 February 2024 gives 29 February at 00:00, which UtcMsOf then
// converts.
int64_t NextDayStartUtcMs(const TSS& day) {
    linuxhost::CivilTime civil{day.year, day.month, day.day, 0, 0, 0};
    const int64_t next = linuxhost::CivilToSeconds(civil) + 86400;  // the next calendar date at 00:00
    const linuxhost::CivilTime nextCivil = linuxhost::SecondsToCivil(next);
    TSS nextDay;
    nextDay.year = static_cast<int16_t>(nextCivil.year);
    nextDay.month = static_cast<uint16_t>(nextCivil.month);
    nextDay.day = static_cast<uint16_t>(nextCivil.day);
    return UtcMsOf(nextDay);
}

}  // namespace records

FramesReader::FramesReader()
    : m_file(kPageSize, kPageSize, 0, false), m_titles(std::make_shared<SentaraFileSystem::ChannelTitles>()) {}

FramesReader::~FramesReader() = default;

bool FramesReader::CorrectFrameNumber() {
    int value = g_correctFrameNumber.load();
    if (value < 0) {
        uint32_t setting = 1;
        try {
            properties::ReadWriteConfig config(kVideoKey, 0);
            setting = static_cast<uint32_t>(config.GetInt("CorrectFrameNumber", 1));
            // Writing the value back makes the setting present in the configuration even when it
            // was absent before.
            config.SetInt("CorrectFrameNumber", static_cast<int32_t>(setting));
        } catch (const std::exception&) {
            // The default stands when the settings cannot be reached.
        }
        value = setting != 0 ? 1 : 0;
        g_correctFrameNumber.store(value);
    }
    return value != 0;
}

void FramesReader::ResetCorrectFrameNumberForTest() { g_correctFrameNumber.store(-1); }

bool FramesReader::IsFileOpen() { return m_file.IsOpen(); }

// A count of zero or above the limit, or a closed flag other than 0 and 1, marks the file as
// unusable for Open.
bool FramesReader::HasValidFooter() {
    return m_frameCount >= 1 && m_frameCount <= records::kMaxFrameCount && (m_closedFlag == 0 || m_closedFlag == 1);
}

int64_t FramesReader::GetPosition() {
    if (!IsOpen()) return -1;
    return static_cast<int64_t>(m_file.CurrentPosition());
}

boost::intrusive_ptr<VideoFrame> FramesReader::GetFirstFrame() { return {}; }

void FramesReader::SeekTo(uint64_t offset) { m_file.GetFile()->Seek(offset); }

uint64_t FramesReader::Position() { return m_file.CurrentPosition(); }

// Opening the path that is already open keeps the handle and the titles, but reads the size,
// footer and index again, so a file that has grown since is seen at its new length. Any exception
// on the way closes the file and gives false.
bool FramesReader::Open(const std::string& path, int32_t expectedCode) {
    std::lock_guard<std::recursive_mutex> lock(records::FramesReaderLock());
    try {
        // Names in an archive are case-sensitive here: only the very same path keeps the open file.
        if (!(m_file.IsOpen() && m_filePath == path)) {
            // Also clears the access state and data start, which are set further down only when a
            // prefix is found.
            Close();
            // What was learnt of one file's recorder does not hold for the next file.
            m_resolver = records::LocalTimeResolver();
            // A device, pipe or folder in place of a record file would be read for ever.
            std::error_code kindError;
            if (!std::filesystem::is_regular_file(path, kindError)) {
                HALVIK_LOG_ERROR("FramesReader::Open(filename = %s), error: not a regular file", path.c_str());
                return false;
            }
            m_file.Open(linuxhost::Utf8ToWide(path), Platform::IO::File::ModeReadExisting);
            {
                // Another file's titles never stay behind.
                std::lock_guard<std::mutex> titlesLock(m_titles->lock);
                // The lock is held across clearing and loading because LoadChannelTitles relies on
                // its caller for it, and ReadFrameAt searches the same titles.
                m_titles->Clear();
                const std::string titlesPath = TitlesCompanionPath(path);
                if (!titlesPath.empty()) SentaraFileSystem::LoadChannelTitles(*m_titles, titlesPath);
            }
        }
        if (m_file.IsOpen()) {
            m_fileName = BareName(path);
            m_filePath = path;
        }
        Platform::IO::File& file = *m_file.GetFile();
        boost::system::error_code sizeError;
        m_fileSize = file.Size(sizeError);
        file.ThrowIfError(sizeError);
        // Zeros stand for a file too short for a footer, so values of an earlier reading cannot
        // remain.
        m_frameCount = 0;
        m_closedFlag = 0;
        m_dataEnd = 0;
        if (m_fileSize >= records::kFooterSize) {
            uint8_t footer[records::kFooterSize];
            file.Seek(m_fileSize - records::kFooterSize);
            if (file.Read(footer, sizeof footer) == sizeof footer) {
                // Footer bytes 2C 01 00 00 01 (hex) mean 300 frames and closed flag 1. The flag is
                // signed, so FF becomes -1 and HasValidFooter refuses it.
                m_frameCount = Le32(footer);
                m_closedFlag = static_cast<int8_t>(footer[4]);
            }
            m_dataEnd = m_fileSize - records::kFooterSize;
        }
        if (m_fileSize >= records::kTailSize) {
            uint8_t trailerBytes[records::kTrailerSize];
            file.Seek(m_fileSize - records::kTailSize);
            if (file.Read(trailerBytes, sizeof trailerBytes) == sizeof trailerBytes) {
                const RecordFileTrailer trailer = RecordFileTrailer::FromBytes(trailerBytes);
                // With a usable trailer the frames end where the index begins: a 500-byte index
                // puts the end 500 bytes before the tail. Otherwise the end stays just before the
                // footer.
                if (trailer.IsUsable(m_fileSize) && trailer.length >= 1 && trailer.length <= records::kMaxIndexLength) {
                    m_dataEnd = m_fileSize - records::kTailSize - static_cast<uint64_t>(trailer.length);
                }
            }
        }
        uint8_t prefix[records::kAccessPrefixSize];
        file.Seek(0);
        const uint32_t got = file.Read(prefix, sizeof prefix);
        // The prefix is a marker followed by a code, and the frames start behind it. A stored code
        // of 7 gives state 1 when 7 or 0 is expected and -1 when 9 is; a prefix cut short also
        // gives -1. Without the marker this block changes nothing.
        if (got >= 4 && Le32(prefix) == records::kAccessPrefixMarker) {
            m_dataStart = records::kAccessPrefixSize;
            if (got == sizeof prefix) {
                const auto code = static_cast<int32_t>(Le32(prefix + 4));
                m_accessState = expectedCode == 0 ? 1 : (code == expectedCode ? 1 : -1);
            } else {
                m_accessState = -1;
            }
        }
        // Runs after the bounds, counts and access state are set; the footer is judged only
        // afterwards, with the values as they stand then.
        const bool ok = LoadIndex(expectedCode);
        file.Seek(0);
        return ok && IsFileOpen() && HasValidFooter();
    } catch (const std::exception& error) {
        HALVIK_LOG_ERROR("FramesReader::Open(filename = %s), error: %s", path.c_str(), error.what());
        Close();
        return false;
    }
}

// Titles and the time resolver are left alone here; Open replaces them when it moves to another
// path.
void FramesReader::Close() {
    if (m_file.IsOpen()) m_file.Close();
    m_fileName.clear();
    m_filePath.clear();
    m_frameCount = 0;
    m_closedFlag = 0;
    m_accessState = 0;
    m_dataStart = 0;
    m_dataEnd = 0;
    m_fileSize = 0;
    ClearIndex();
}

uint64_t FramesReader::FindIndexByTime(VideoFrame& frame, const TSS& time, bool keyOnly, bool withData) {
    return FindIndexByUtc(frame, records::UtcMsOf(time), keyOnly, withData);
}

// Reads only the header and gives false when fewer bytes than that remain or no file is there. The
// fields sit at fixed little-endian offsets.
bool FramesReader::PeekRecordHead(uint64_t offset, RecordHead& head) {
    std::lock_guard<std::recursive_mutex> lock(records::FramesReaderLock());
    Platform::IO::File* file = m_file.GetFile();
    if (!file) return false;
    uint8_t bytes[records::kFrameHeaderSize];
    file->Seek(offset);
    const uint32_t got = file->Read(bytes, sizeof bytes);
    // Going back to the header lets the caller read the same record in full next.
    file->Seek(offset);
    if (got < sizeof bytes) return false;
    head.marker = Le32(bytes);
    head.time.year = static_cast<int16_t>(Le16(bytes + 4));
    head.time.month = Le16(bytes + 6);
    head.time.day = Le16(bytes + 8);
    head.time.hour = Le16(bytes + 10);
    head.time.minute = Le16(bytes + 12);
    head.time.second = Le16(bytes + 14);
    head.time.millisecond = Le32(bytes + 16);
    head.frameNumber = Le32(bytes + 24);
    head.bias = static_cast<int16_t>(Le16(bytes + 34));
    head.length = Le32(bytes + 48);
    return true;
}

// Tells whether a record ends within the frame area. Markers 0 and 0xFFFFFFFF are followed by a
// payload, the latter with 4 bytes more; for other markers only the header is counted.
bool FramesReader::RecordFits(uint64_t offset, const RecordHead& head) const {
    uint64_t need = records::kFrameHeaderSize;
    if (head.marker == 0 || head.marker == 0xFFFFFFFFu) need += head.length;
    if (head.marker == 0xFFFFFFFFu) need += 4;
    // Testing the offset first keeps the subtraction from wrapping. With the end at 1000 and an
    // offset of 900, a record of 100 bytes fits and one of 101 does not.
    return offset <= m_dataEnd && need <= m_dataEnd - offset;
}

// Does not seek: the index only numbers the frame, and the caller must have placed the file at the
// record.
void FramesReader::ReadFrameAt(VideoFrame& frame, uint64_t index, bool withData, int64_t utcMs) {
    std::lock_guard<std::recursive_mutex> lock(records::FramesReaderLock());
    // A frame filled again must not keep the subtitle of the record read into it before.
    frame.m_sSubtitles.clear();
    frame.ReadFromFile(m_file, withData);
    // The caller's time replaces the one read from the record, and the titles are looked up by it
    // as well.
    frame.m_nTimeMs = utcMs;
    // Times beyond the calendar's range (a damaged index) have no titles.
    constexpr int64_t kYear1400 = -17987443200000;
    constexpr int64_t kYear9999 = 253402300799000;
    if (utcMs > kYear1400 && utcMs < kYear9999) {
        const boost::posix_time::ptime time =
            halvikmisc::Epoch() + boost::posix_time::milliseconds(utcMs);
        std::string text = SentaraFileSystem::FindTitleText(*m_titles, time);
        // When no title is in force, a subtitle that came with the record itself stays.
        if (!text.empty()) frame.m_sSubtitles = std::move(text);
    }
    if (CorrectFrameNumber()) {
        // The number stored in the record gives way to the position in the index, and the total to
        // the file's frame count.
        frame.m_nFrameNumber = static_cast<uint32_t>(index);
        frame.m_nTotalFrames = static_cast<uint32_t>(m_frameCount);
    }
}
