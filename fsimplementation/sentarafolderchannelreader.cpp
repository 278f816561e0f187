/*
 * Turns frame, seek and day requests on a channel into moves through a time-ordered list of files.
 * The channel reader decides which entry is needed, and the manager opens a file reader on it and
 * answers for the play information. The current entry and the open reader have to change together,
 * because play information comes from the first and frames from the second. A file that fails to
 * open leaves an entry without a reader, so the reader is checked for null before use.
 */
#include "fsimplementation/sentarafolderchannelreader.h"

#include <boost/make_shared.hpp>

#include "filesystem/engine/filesystem.h"
#include "fsimplementation/sentarafilechannelreader.h"
#include "fsimplementation/sources_log.h"
#include "fsimplementation/sourcetimes.h"

namespace Storage {

// m_files is declared before m_current, so the copy exists when end() is taken. Iterators passed
// to the manager must come from Files(), not from the caller's map.
SentaraFolderReadersManager::SentaraFolderReadersManager(const FolderFileList& files)
    : m_files(files), m_current(m_files.end()) {}

boost::shared_ptr<ChannelReader> SentaraFolderReadersManager::CreateFileReader(FolderFileList::const_iterator entry,
                                                                               bool signal) {
    boost::shared_ptr<ChannelReader> reader;
    try {
        reader = ChannelReader::Create<SentaraFileChannelReader>(entry->second, std::string(),
                                                               std::shared_ptr<SentaraSettingsLoader>());
    } catch (const std::exception& e) {
        SourcesLog(SourcesLogLevel::Warning, "Skipped the file %s: %s", entry->second.c_str(), e.what());
        return {};
    }
    // Raised before the caller stores the new reader, so callers move m_current first; a listener
    // that asks for play information then gets the new file.
    if (signal) PlayInfoChanged();
    return reader;
}

void SentaraFolderReadersManager::OpenEntry(FolderFileList::const_iterator entry) {
    if (m_files.empty()) return;
    // An entry already open is only rewound. If its earlier open failed, there is no reader and
    // the code below tries again.
    if (m_reader && entry == m_current) {
        m_reader->Seek(entry->first.begin());
        return;
    }
    m_current = entry;
    m_reader.reset();
    m_reader = CreateFileReader(entry);
}

FramePtr SentaraFolderReadersManager::CurrentFrame() { return m_reader ? m_reader->GetCurrentFrame() : FramePtr(); }
FramePtr SentaraFolderReadersManager::NextFrameOfFile() { return m_reader ? m_reader->ReadNextFrame(false) : FramePtr(); }
FramePtr SentaraFolderReadersManager::PrevFrameOfFile() { return m_reader ? m_reader->ReadPrevFrame(false) : FramePtr(); }

// Steps back until a file yields a frame, passing over unreadable ones: from C with B broken it
// ends on A. If none does, the result is empty and the first entry stays current.
FramePtr SentaraFolderReadersManager::OpenPreviousFile() {
    if (m_files.empty() || m_current == m_files.begin()) return {};
    do {
        if (m_current == m_files.begin()) return {};
        --m_current;
        m_reader.reset();
        m_reader = CreateFileReader(m_current);
    } while (!m_reader || !m_reader->GetCurrentFrame());
    // Starts from the file's end, so that backward play continues there and not at its beginning.
    m_reader->Seek(PeriodEnd(m_current->first));
    return CurrentFrame();
}

// A value of 1 asks for the entry after the current one; other values give the current entry. With
// no such entry the data stays at its defaults.
PlayInfoData SentaraFolderReadersManager::GetPlayInfoData(int32_t which) {
    PlayInfoData data;
    FolderFileList::const_iterator entry = m_current;
    if (which == 1 && entry != m_files.end()) ++entry;
    if (m_files.empty() || entry == m_files.end()) return data;
    const auto following = std::next(entry);
    // A gap counts as part of the file before it: with files 10:00-10:05 and 10:07-10:10, the
    // first is reported as 10:00 up to 10:07. The microsecond added below restores the exclusive
    // end time_period expects.
    const ptime last = following == m_files.end() ? entry->first.last()
                                                  : following->first.begin() - boost::posix_time::microseconds(1);
    data.FilePath = entry->second;
    data.CompanionPath = CompanionFileName(entry->second);
    data.Text.clear();
    data.Number = -1;
    data.Interval = time_period(entry->first.begin(), last + boost::posix_time::microseconds(1));
    data.Value = 0;
    return data;
}

void SentaraFolderReadersManager::AppendFiles(const time_period& period, std::deque<std::string>& files) {
    const ptime end = PeriodEnd(period);
    auto it = m_files.begin();
    while (it != m_files.end() && it->first.last() < period.begin()) ++it;
    for (; it != m_files.end(); ++it) {
        // Files are in time order, so the first one reaching the period's end is the last
        // candidate. For 10:02-10:07, files 10:00-10:05 and 10:05-10:10 are added and the loop
        // stops.
        if (it->first.last() >= end) {
            if (it->first.begin() <= end) files.push_back(it->second);
            break;
        }
        files.push_back(it->second);
    }
}

SentaraFolderChannelReader::SentaraFolderChannelReader(const FolderFileList& files, int32_t channel,
                                                       const std::wstring& name, const ChannelSettings& settings)
    : ChannelReader(channel, name, settings), m_manager(boost::make_shared<SentaraFolderReadersManager>(files)) {
    if (!m_manager->Files().empty()) m_manager->OpenEntry(m_manager->Files().begin());
}

// A file that crosses midnight adds both days. Comparing with the last day alone prevents repeats
// because the files are in time order.
void SentaraFolderChannelReader::GetDays(std::vector<boost::gregorian::date>& days) {
    for (const auto& [period, path] : m_manager->Files()) {
        const boost::gregorian::date first = period.begin().date();
        const boost::gregorian::date last = PeriodEnd(period).date();
        for (boost::gregorian::date d = first; d <= last; d += boost::gregorian::days(1))
            if (days.empty() || days.back() != d) days.push_back(d);
    }
}

void SentaraFolderChannelReader::ReadSourceIntervals(const boost::gregorian::date& day,
                                                     std::vector<time_period>& intervals) {
    const ptime dayBegin(day);
    const ptime dayEnd(day + boost::gregorian::days(1));
    for (auto it = m_manager->Files().begin(); it != m_manager->Files().end(); ++it) {
        const time_period& p = it->first;
        const ptime end = PeriodEnd(p);
        if (end <= dayBegin || p.begin() >= dayEnd) continue;
        // A file wholly inside the day supplies its own period without being opened; one that
        // touches or crosses midnight is opened to get that day's part.
        if (p.begin() >= dayBegin && end < dayEnd) {
            intervals.push_back(p);
            continue;
        }
        // This reader is only a probe, so it raises no play information change and leaves the
        // current entry alone.
        boost::shared_ptr<ChannelReader> reader = m_manager->CreateFileReader(it, false);
        if (reader) reader->GetIntervals(day, intervals);
    }
}

FramePtr SentaraFolderChannelReader::ReadSourceFrame(bool forward) {
    SentaraFolderReadersManager& m = *m_manager;
    if (forward) {
        if (m.Reader() && !m.Reader()->IsEnd()) return m.NextFrameOfFile();
        if (m.Files().empty() || m.Current() == m.Files().end()) return {};
        auto entry = m.Current();
        // Looks ahead before moving, so the current entry stays on the last file when no later one
        // has a frame.
        while (std::next(entry) != m.Files().end()) {
            ++entry;
            m.SetCurrent(entry);
            m.SetReader({});
            m.SetReader(m.CreateFileReader(entry));
            // The new file's current frame is returned as it is; reading on would pass over it.
            if (m.Reader() && m.Reader()->GetCurrentFrame()) return m.CurrentFrame();
        }
        return {};
    }
    FramePtr current = m.CurrentFrame();
    // Frame number 0 is the file's first, so going back from it, or from no frame, needs the
    // previous file.
    if (current && current->m_nFrameNumber != 0) return m.PrevFrameOfFile();
    return m.OpenPreviousFile();
}

FramePtr SentaraFolderChannelReader::SeekSource(const ptime& t) {
    SentaraFolderReadersManager& m = *m_manager;
    const ptime at = t + m_timeShift;
    if (m.Current() != m.Files().end() && m.Current()->first.begin() <= at && at <= m.Current()->first.last()) {
        if (m.Reader()) m.Reader()->Seek(at);
    } else if (!m.Files().empty()) {
        // Picks the first file that ends at or after the time: with files 10:00-10:05 and
        // 10:07-10:10, 10:06 goes to the second. A time past them all goes to the last file.
        auto entry = m.Files().begin();
        while (entry != m.Files().end() && entry->first.last() < at) ++entry;
        if (entry == m.Files().end()) entry = std::prev(m.Files().end());
        m.OpenEntry(entry);
        if (m.Reader()) m.Reader()->Seek(at);
    }
    return m.CurrentFrame();
}

FramePtr SentaraFolderChannelReader::ReadSourceFirstFrame() {
    if (!m_manager->Files().empty()) m_manager->OpenEntry(m_manager->Files().begin());
    return m_manager->CurrentFrame();
}

}  // namespace Storage
