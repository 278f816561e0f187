/*
 * Picks a reader by probing each file and forwards all work to it. Open replaces the held reader
 * when the probed type differs, and retries with a fresh scanning reader when the chosen one
 * refuses the file. Settings that must outlive a replacement, the time hint and the key-frame
 * cache choice, are kept here and given to every new reader.
 */
#include "filesystem/records/dynamicframesreader.h"

#include "filesystem/records/framesreadercached.h"
#include "filesystem/records/framesreaderindexed.h"
#include "filesystem/records/recordfile.h"
#include "log/halviklogger.h"
#include "misc/base/halvik_exceptions.h"

namespace {

// Close runs while the reader is still a complete object, so its own overrides are reached; from a
// base destructor they would not be. Assigning a new reader closes the old one once its last owner
// lets go.
struct ClosingDeleter {
    void operator()(IFramesReader* reader) const {
        reader->Close();
        delete reader;
    }
};

template <class Reader, class... Args>
std::shared_ptr<IFramesReader> MakeClosing(Args&&... args) {
    auto owned = std::make_unique<Reader>(std::forward<Args>(args)...);
    return std::shared_ptr<IFramesReader>(owned.release(), ClosingDeleter{});
}

}  // namespace

std::shared_ptr<IFramesReader> MakeFramesReader(int type, int cacheKeyFrames) {
    switch (type) {
        case records::kReaderNull: return MakeClosing<NullFramesReader>();
        case records::kReaderScanning: return MakeClosing<FramesReaderCached>(cacheKeyFrames != 0);
        case records::kReaderIndexedSimple: return MakeClosing<FramesReaderIndexedSimple>();
        case records::kReaderIndexedPortable: return MakeClosing<FramesReaderIndexedPortable>();
        default: return {};
    }
}

// Starting with the null reader means the forwarding calls have an object to go to before any file
// is opened.
DynamicFramesReader::DynamicFramesReader(int cacheKeyFrames)
    : m_reader(MakeFramesReader(records::kReaderNull, cacheKeyFrames)), m_cacheKeyFrames(cacheKeyFrames) {}

void DynamicFramesReader::SetTimeHint(std::optional<int64_t> firstFrameUtcMs) {
    m_timeHint = firstFrameUtcMs;
    m_reader->SetTimeHint(firstFrameUtcMs);
}

bool DynamicFramesReader::Open(const std::string& path, int32_t expectedCode) {
    const RecordFileProbe probe = ProbeRecordFile(path);
    // The probe comes before any change, so an unknown file leaves the held reader as it was.
    if (probe.type == records::kReaderNull) {
        if (probe.size) {
            HALVIK_LOG_ERROR("[FILESYSTEM] Unknown video file '%s'. Length: %llu.", path.c_str(),
                             static_cast<unsigned long long>(*probe.size));
        } else {
            HALVIK_LOG_ERROR("[FILESYSTEM] Unknown video file '%s', %s, Error: %s", path.c_str(), probe.what.c_str(),
                             Platform::IO::WindowsCategory().message(static_cast<int>(probe.error)).c_str());
        }
        return false;
    }
    // A reader of the right type is reused, and its own Open deals with the file it had before.
    if (m_reader->GetType() != probe.type) {
        m_reader = MakeFramesReader(probe.type, m_cacheKeyFrames);
        m_reader->SetTimeHint(m_timeHint);
    }
    if (m_reader->Open(path, expectedCode)) return true;
    HALVIK_LOG_ERROR("[FILESYSTEM] Failed to open file '%s' using native reader (type = %d), opening using default reader",
                     path.c_str(), probe.type);
    // The scanning reader stays in place after this, until an Open probes a different type.
    m_reader = MakeFramesReader(records::kReaderScanning, m_cacheKeyFrames);
    m_reader->SetTimeHint(m_timeHint);
    return m_reader->Open(path, expectedCode);
}
