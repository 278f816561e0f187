/*
 * Keeps one FileReader for each pair of client id and camera, and passes playback commands on to
 * it. Commands find their reader through GetReader, which creates it on first use, so settings
 * made before Play reach the reader that will play. m_readersLock guards the map, shared for
 * lookups and exclusive for changes. Calls into readers are made after that lock is released, on
 * shared pointers that keep them alive even if they leave the map meanwhile. Readers hold a
 * pointer to the engine, so it must outlive them.
 */
#include "filesystem/reading/readerregistry.h"

#include <chrono>

#include "client/videofrm.h"

#include "filesystem/reading/reading_log.h"
#include "filesystem/reading/readerengine.h"

using reading::Log;
using reading::LogLevel;

namespace {

std::string Trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

ReaderRegistry::ReaderRegistry(IReaderEngine& engine) : m_engine(engine) {}

ReaderRegistry::~ReaderRegistry() { Reset(); }

std::string ReaderRegistry::LogPrefix() const { return m_engine.GetName(); }

std::string ReaderRegistry::ReaderKey(const std::string& clientId, int32_t camera) {
    // Client "A" with camera 3 gives "A\3". Stop builds its prefixes on this form, so the two must
    // change together.
    return clientId + "\\" + std::to_string(camera);
}

std::string ReaderRegistry::SubSlaveIdOf(const std::string& clientId) {
    // An id with '!' is cut there, its parts are trimmed and empty ones dropped, and the second
    // one left is the answer: "A! !B" gives "B", while "!A" gives nothing. Only without a '!' does
    // a '|' make the whole id the answer.
    if (clientId.find('!') != std::string::npos) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        for (;;) {
            const std::size_t bang = clientId.find('!', start);
            std::string part = Trim(clientId.substr(start, bang == std::string::npos ? std::string::npos : bang - start));
            if (!part.empty()) parts.push_back(part);
            if (bang == std::string::npos) break;
            start = bang + 1;
        }
        return parts.size() >= 2 ? parts[1] : std::string();
    }
    if (clientId.find('|') != std::string::npos) return clientId;
    return {};
}

void ReaderRegistry::LogLookup(const std::string& clientId, int32_t camera, const std::string& key, FileReader& reader) {
    // Checked first so that unwanted log lines cost neither the lock nor the count.
    if (!reading::LogWanted(LogLevel::Info)) return;
    uint64_t calls = 1;
    if (m_throttleLookupLog) {
        // A steady clock keeps the limit working when the system time is changed.
        const int64_t second = std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count();
        std::lock_guard guard(m_lookupLogLock);
        LookupCount& count = m_lookupCounts[key];
        ++count.calls;
        // At most one line per key and second; the lookups in between are counted for the next
        // line. One logged lookup, three more in the same second and one in the next give a second
        // line with calls: 4.
        if (count.second == second) return;
        count.second = second;
        calls = count.calls;
        count.calls = 0;
    }
    Log(LogLevel::Info, "%s GetReader: slave_id %s, subslave_id %s, chan: %d, return %s (calls: %llu)", LogPrefix().c_str(),
        clientId.c_str(), reader.SubSlaveId().c_str(), camera, key.c_str(), static_cast<unsigned long long>(calls));
}

// The caller must hold m_readersLock: shared is enough when create is false, but exclusive is
// needed when it is true, since the map is then changed. Returns null only when the reader is
// absent and create is false.
std::shared_ptr<FileReader> ReaderRegistry::CreateReader(const std::string& clientId, int32_t camera, bool create) {
    const std::string key = ReaderKey(clientId, camera);
    auto it = m_readers.find(key);
    if (it != m_readers.end()) return it->second;
    if (!create) return {};
    Log(LogLevel::Info, "%s CreateReader (started to create): slave_id %s, chan: %d, name %s. Total readers %d.",
        LogPrefix().c_str(), clientId.c_str(), camera, key.c_str(), static_cast<int>(m_readers.size()));
    auto reader = std::make_shared<FileReader>(camera, &m_engine, m_engine.Volumes());
    m_readers.emplace(key, reader);
    // The key is split here, not the client id, so client "A!B" with camera 3 gets the sub id
    // "B\3". The reader is already in the map, but the exclusive lock keeps others from finding it
    // before the id is set.
    reader->SetSubSlaveId(SubSlaveIdOf(key));
    Log(LogLevel::Info, "%s CreateReader(created): slave_id %s, subslave_id %s, chan: %d, name %s. Total readers %d.",
        LogPrefix().c_str(), clientId.c_str(), reader->SubSlaveId().c_str(), camera, key.c_str(),
        static_cast<int>(m_readers.size()));
    return reader;
}

// Never returns null. The usual case, an existing reader, needs only the shared lock, so lookups
// do not block one another.
std::shared_ptr<FileReader> ReaderRegistry::GetReader(const std::string& clientId, int32_t camera) {
    std::shared_ptr<FileReader> reader;
    {
        std::shared_lock shared(m_readersLock);
        reader = CreateReader(clientId, camera, false);
    }
    if (!reader) {
        // A shared lock cannot be turned into an exclusive one, so it was released first. Another
        // thread may have added the reader in between, which is why CreateReader searches again
        // before inserting.
        std::unique_lock exclusive(m_readersLock);
        reader = CreateReader(clientId, camera, true);
    }
    LogLookup(clientId, camera, ReaderKey(clientId, camera), *reader);
    return reader;
}

int32_t ReaderRegistry::Play(const std::string& clientId, int32_t camera, std::shared_ptr<IPlaySink> receiver,
                             int32_t p1, int32_t p2, uint64_t p3, int32_t p4, int32_t p5, int32_t p6, int32_t p7) {
    // Without volumes nothing is started, and no reader is created either.
    if (m_engine.GetVolumesCount() == 0) return 0;
    auto reader = GetReader(clientId, camera);
    // Set before Start, so that playback begins with the right mode for this client.
    reader->SetArchiveClient(clientId.find(".ARCH") != std::string::npos);
    return reader->Start(std::move(receiver), p1, p2, p3, p4, p5, p6, p7) ? 1 : 0;
}

int32_t ReaderRegistry::Stop(const std::string& clientId, int32_t camera) {
    if (m_engine.GetVolumesCount() == 0) {
        Log(LogLevel::Error, "FileSystem::Stop, GetVolumesCount() = 0");
        return 0;
    }
    // With a real camera number only that reader is stopped, and it stays in the map. A negative
    // number stops the client's readers for all cameras and removes them.
    if (camera >= 0) return GetReader(clientId, camera)->SendPlayStopped() ? 1 : 0;
    Log(LogLevel::Info, "FileSystem::Stop(%s, %d)", clientId.c_str(), camera);
    std::vector<std::shared_ptr<FileReader>> removed;
    {
        std::unique_lock exclusive(m_readersLock);
        // The separator is part of each prefix, so "A" matches "A\1" and "A!B\1" but not "AB\1".
        const std::string byKey = clientId + "\\";
        const std::string bySub = clientId + "!";
        for (auto it = m_readers.begin(); it != m_readers.end();) {
            if (it->first.rfind(byKey, 0) == 0 || it->first.rfind(bySub, 0) == 0) {
                removed.push_back(it->second);
                it = m_readers.erase(it);
            } else {
                ++it;
            }
        }
        Log(LogLevel::Info, "FileSystem::Stop(%s, %d). Delete %d items, left total readers: %d.", clientId.c_str(), camera,
            static_cast<int>(removed.size()), static_cast<int>(m_readers.size()));
    }
    // Stopped after the lock is released, so that other clients' lookups do not wait for it. The
    // result is 1 even when nothing matched.
    for (auto& reader : removed) reader->SendPlayStopped();
    return 1;
}

void ReaderRegistry::SetReaderSpeed(const std::string& clientId, int32_t camera, double speed) {
    // The speed is dropped, not stored, when the adaptive player is off or there are no volumes.
    if (!m_adaptivePlayer || m_engine.GetVolumesCount() == 0) return;
    GetReader(clientId, camera)->SetSpeed(speed);
}

int32_t ReaderRegistry::PauseReader(const std::string& clientId, int32_t camera) {
    if (m_engine.GetVolumesCount() == 0) return 0;
    return GetReader(clientId, camera)->Pause();
}

int32_t ReaderRegistry::ResumeReader(const std::string& clientId, int32_t camera) {
    if (m_engine.GetVolumesCount() == 0) return 0;
    return GetReader(clientId, camera)->Resume();
}

std::string ReaderRegistry::FindRecordFile(const std::string& clientId, int32_t camera, std::string& timeText) {
    // Without volumes timeText is left as the caller passed it.
    if (m_engine.GetVolumesCount() == 0) return {};
    std::string path;
    GetReader(clientId, camera)->GetFileInfo(path, timeText);
    return path;
}

void ReaderRegistry::SetReaderToken(const std::string& clientId, int32_t, int32_t camera, const std::string& token) {
    // Unlike Play there is no check for volumes here or in the two setters below, so the reader is
    // created even when the engine has none. The unnamed number is ignored.
    GetReader(clientId, camera)->SetToken(token);
}

void ReaderRegistry::SetReaderIncludeHidden(const std::string& clientId, int32_t, int32_t camera, int32_t flag) {
    // Only the low byte counts: 256 clears the flag, while 257 sets it.
    GetReader(clientId, camera)->includeHidden = (flag & 0xFF) != 0;
}

void ReaderRegistry::SetReaderFrameMode(const std::string& clientId, int32_t, int32_t camera, int32_t mode) {
    // Any mode other than 1 switches exact frames off again.
    GetReader(clientId, camera)->exactFrame = mode == 1;
}

std::deque<std::shared_ptr<FileReader>> ReaderRegistry::ReadersOfCamera(int32_t camera) {
    // A snapshot: readers added later are missing from it, and those removed later stay alive
    // while the caller holds it.
    std::deque<std::shared_ptr<FileReader>> readers;
    std::shared_lock shared(m_readersLock);
    for (const auto& [key, reader] : m_readers)
        if (reader->Camera() == camera) readers.push_back(reader);
    return readers;
}

void ReaderRegistry::CloseReadersOfFile(const std::string& path) {
    std::vector<std::shared_ptr<FileReader>> readers;
    {
        std::shared_lock shared(m_readersLock);
        for (const auto& [key, reader] : m_readers) readers.push_back(reader);
    }
    int count = 0;
    for (auto& reader : readers) {
        // Asked before CloseFile, since afterwards the reader could no longer tell that it had
        // been reading this file.
        if (reader->IsReadingFile(path)) ++count;
        reader->CloseFile(path);
    }
    if (!readers.empty())
        Log(LogLevel::Info, "%s Stoped reading file \"%s\". Total readers for file: %d.", LogPrefix().c_str(), path.c_str(),
            count);
}

std::vector<std::shared_ptr<FileReader>> ReaderRegistry::RemoveReadersOfCamera(int32_t camera) {
    std::vector<std::shared_ptr<FileReader>> removed;
    {
        std::unique_lock exclusive(m_readersLock);
        for (auto it = m_readers.begin(); it != m_readers.end();) {
            if (it->second->Camera() == camera) {
                removed.push_back(it->second);
                // erase returns the next entry; the old iterator is invalid after it and must not
                // be advanced.
                it = m_readers.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The readers have left the map by now, so a new request for this camera creates a fresh one
    // while these are being closed.
    for (auto& reader : removed) reader->CloseFile(std::string());
    return removed;
}

int32_t ReaderRegistry::CloseReader(const std::string& clientId, int32_t camera) {
    auto reader = GetReader(clientId, camera);
    const bool closed = reader->CloseFile(std::string());
    // A reader that reports no close stays in the map for later commands, and the result is 0.
    if (closed) {
        std::unique_lock exclusive(m_readersLock);
        m_readers.erase(ReaderKey(clientId, camera));
    }
    return closed ? 1 : 0;
}

std::size_t ReaderRegistry::Count() const {
    std::shared_lock shared(m_readersLock);
    return m_readers.size();
}

void ReaderRegistry::Reset() {
    std::map<std::string, std::shared_ptr<FileReader>> readers;
    {
        std::unique_lock exclusive(m_readersLock);
        // Swapped out so that readers destroyed by the clear below run their destructors without
        // the lock. Readers still held elsewhere live on until released.
        readers.swap(m_readers);
    }
    readers.clear();
}
