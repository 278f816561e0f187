/*
 * Routes an archive command to the nearest-frame search, to the installed handler or to the reader
 * kept for the client and camera. ExecuteCommand marks the frame with its source and requires a
 * mounted volume before choosing a route, and reports failure as 0, with a text where one is
 * available. ReadFrameNearest collects candidates from the pending frames, a reader and the
 * recorder, and answers with the one closest to the requested time.
 */
#include "filesystem/reading/commanddispatcher.h"

#include <cstdlib>
#include <map>
#include <sstream>

#include <boost/format.hpp>

#include "client/videofrm.h"
#include "filesystem/reading/filerecorder.h"
#include "filesystem/reading/reading_codec.h"
#include "filesystem/reading/reading_log.h"
#include "filesystem/reading/readerengine.h"
#include "filesystem/reading/readerregistry.h"
#include "filesystem/reading/videoframeex.h"

using reading::Log;
using reading::LogLevel;

namespace {

// Stands in when no handler is installed or a handler fails without a text of its own. Codes not
// listed give an empty text.
const char* HandlerErrorText(int32_t code) {
    switch (code) {
    case Halvik_FS::DELETE_RECORD: return "DeleteRecord error";
    case Halvik_FS::BOOKMARK: return "BookmarkRecords Halvik_FS::BOOKMARK error";
    case Halvik_FS::EXPORT_PERIOD: return "MarkBookmarkExported Halvik_FS::EXPORT_PERIOD error";
    case Halvik_FS::UNBOOKMARK: return "BookmarkRecords Halvik_FS::UNBOOKMARK error";
    case Halvik_FS::UNBOOKMARK_PERIOD: return "BookmarkRecords Halvik_FS::UNBOOKMARK_PERIOD error";
    case Halvik_FS::WRITE_BOOKMARKS: return "RewriteBookmarkFiles Halvik_FS::WRITE_BOOKMARKS error";
    case Halvik_FS::PROTECT: return "ProtectRecord Halvik_FS::PROTECT error";
    case Halvik_FS::UNPROTECT: return "ProtectRecord Halvik_FS::UNPROTECT error";
    case Halvik_FS::HIDE: return "ProtectRecord Halvik_FS::HIDE error";
    case Halvik_FS::UNHIDE: return "ProtectRecord Halvik_FS::UNHIDE error";
    case Halvik_FS::PUT_MASK: return "PutMask Halvik_FS::PUT_MASK error";
    case Halvik_FS::UPDATE_MASK: return "UpdateMask Halvik_FS::UPDATE_MASK error";
    case Halvik_FS::DELETE_MASK: return "DeleteMask Halvik_FS::DELETE_MASK error";
    default: return "";
    }
}

// Runs of white space count as one separator, so no word is ever empty.
std::vector<std::string> SplitRuns(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream stream(text);
    std::string word;
    while (stream >> word) words.push_back(word);
    return words;
}

boost::intrusive_ptr<VideoFrame> CopyAt(VideoFrame& request, const TSS& time) {
    // The false argument adds no reference: the pointer takes over the one the new object begins
    // with.
    boost::intrusive_ptr<VideoFrame> copy(new VideoFrame(request, true), false);
    copy->m_tssTime = time;
    // Cleared so that the request's old millisecond time does not stand beside the new m_tssTime.
    copy->m_nTimeMs = 0;
    return copy;
}

// Subtracting as unsigned gives the right distance even where the signed difference would
// overflow; for -5 and 3 it is 8.
uint64_t Distance(int64_t a, int64_t b) {
    return a >= b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b) : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
}

}  // namespace

CommandDispatcher::CommandDispatcher(IReaderEngine& engine, ReaderRegistry& readers)
    : m_engine(engine), m_readers(readers) {}

int32_t CommandDispatcher::ExecuteCommand(const char* clientIdText, boost::intrusive_ptr<VideoFrame> frame, int32_t code,
                                          std::shared_ptr<IPlaySink> receiver, int32_t value, int32_t option,
                                          std::string* error) {
    const std::string clientId = clientIdText ? clientIdText : "";
    // A missing frame fails without touching `error`, as does a missing reader further down.
    if (!frame) return 0;
    frame->SetParam("source_fs", ArchiveKindName(m_engine.Kind()));
    if (m_engine.GetVolumesCount() == 0) {
        if (error) *error = "No mounted volumes";
        return 0;
    }
    // Tested ahead of the code range below, so these two codes never reach the handler.
    if (code == Halvik_FS::ARCH_FRAME_TIME_NEAREST || code == Halvik_FS::ARCH_FRAME_TIME_NEAREST_FROM) {
        auto [ok, text] = ReadFrameNearest(clientIdText, frame, code, std::move(receiver), value, option);
        if (!ok && error) *error = text;
        return ok ? 1 : 0;
    }
    // Codes 10 to 25 belong to the handler, except CLOSE_READER, which needs the reader registry.
    if (code >= 10 && code <= 25 && code != Halvik_FS::CLOSE_READER) {
        if (!m_handler) {
            if (error) *error = HandlerErrorText(code);
            return 0;
        }
        auto [ok, text] = m_handler(code, clientId, *frame);
        // The handler's own text is preferred; the general one for the code fills in when it is
        // empty.
        if (!ok && error) *error = text.empty() ? std::string(HandlerErrorText(code)) : text;
        return ok ? 1 : 0;
    }
    const int32_t camera = frame->m_nChannel;
    auto reader = m_readers.GetReader(clientId, camera);
    if (!reader) return 0;
    reader->SetRequestValue(value);
    // The registry's result is passed on unchanged, so here the return value is whatever
    // CloseReader gives.
    if (code == Halvik_FS::CLOSE_READER) return m_readers.CloseReader(clientId, camera);

    // Noted before the read, which may change both the reader's position and the frame's file id.
    // The comparison after it needs the earlier values.
    const int32_t notedIndex = reader->FrameIndex();
    const std::string notedWord = frame->m_sFileId;
    // `receiver` is copied and not moved, because a second read may need it.
    if (!reader->ReadFrame(frame, code, receiver, option)) {
        if (error)
            *error = (boost::format("FileReader::ReadFrame(1) error, cam = %1%, slave_id = %2%, ret = %3%, fileid = '%4%', dir = %5%.") %
                      camera % clientId % "false" % notedWord % code)
                         .str();
        return 0;
    }
    // An unchanged file id and a frame number equal to the noted index mean that the read brought
    // back the frame the reader was already on, for example 41 both before and after.
    if (code == Halvik_FS::READ_LAST && frame->m_nFormat == VideoFrame::kFormatCompressed && reading::HoldsData(*frame) &&
        reading::HasKeyFlagByte(*frame) && static_cast<int32_t>(frame->m_nFrameNumber) == notedIndex &&
        frame->m_sFileId == notedWord) {
        // The reader stood on that frame already: the last frame asked for is the next one.
        frame->m_sFileId = "next";
        if (!reader->ReadFrame(frame, Halvik_FS::READ_FIRST, receiver, option)) {
            if (error)
                *error = (boost::format("FileReader::ReadFrame(2) error, cam = %1%, slave_id = %2%, pframe->m_sFileId = '%3%', dir = %4%.") %
                          camera % clientId % frame->m_sFileId % 0)
                             .str();
            return 0;
        }
    }
    return 1;
}

std::pair<bool, std::string> CommandDispatcher::ReadFrameNearest(const char* clientIdText,
                                                                 boost::intrusive_ptr<VideoFrame> request, int32_t code,
                                                                 std::shared_ptr<IPlaySink> receiver, int32_t value,
                                                                 int32_t option) {
    const std::string clientId = clientIdText ? clientIdText : "";
    request->SetParam("source_fs", ArchiveKindName(m_engine.Kind()));
    // Without a receiver there is nobody to answer; the error text stays empty.
    if (!receiver) return {false, std::string()};
    std::vector<std::string> words = SplitRuns(request->m_sFileId);
    // Word 1 is the date, 2 the time, 3 a parameter handed back in the answer and 4 the distance
    // limit in milliseconds. Padding to five makes missing words empty, and an empty limit reads
    // as 0, meaning no limit.
    words.resize(std::max<std::size_t>(words.size(), 5));
    TSS T{};
    CalendarTime::ParseDate(T, words[1]);
    CalendarTime::ParseTime(T, words[2]);
    const std::string parameter = words[3];
    const int64_t limit = std::strtoll(words[4].c_str(), nullptr, 10);
    // The context is part of the key, so the same client gets separate readers for different
    // contexts.
    const std::string keyClient = std::string(request->GetParam("context")) + clientId;
    const int32_t camera = request->m_nChannel;
    auto reader = m_readers.GetReader(keyClient, camera);
    // Such a reader settles the request alone: it gets the receiver itself, and no candidates are
    // compared.
    if (reader->exactFrame) {
        reader->SetRequestValue(value);
        auto copy = CopyAt(*request, T);
        return {reader->ReadFrame(copy, code, receiver, option) != 0, std::string()};
    }
    std::vector<boost::intrusive_ptr<VideoFrame>> candidates;
    if (m_pendingFramesQuery)
        for (auto& frame : m_pendingFramesQuery(camera, T)) candidates.push_back(frame);
    {
        auto copy = CopyAt(*request, T);
        auto again = m_readers.GetReader(keyClient, camera);
        again->SetRequestValue(value);
        // No receiver is passed, as this frame is only a candidate; the chosen one is delivered at
        // the end.
        if (again->ReadFrame(copy, code, nullptr, option)) candidates.push_back(copy);
    }
    {
        auto copy = CopyAt(*request, T);
        // The recorder's frame counts only if it holds data, a check the other two sources do not
        // get here.
        if (auto recorder = m_engine.FindRecorder(copy->m_nChannel))
            if (recorder->ReadFrame(*copy) && reading::HoldsData(*copy)) candidates.push_back(copy);
    }
    const int64_t R = static_cast<int64_t>(CalendarTime::ToMilliseconds(T) - CalendarTime::kUnixEpochMs);
    const std::string timeText = CalendarTime::ToString(T, true, false);
    const std::string notFound =
        (boost::format("ReadFrameNearest(ARCH_FRAME_TIME_NEAREST): Not found frame for cam: '%1%', time: '%2%', request param: '%3%'.") %
         camera % timeText % parameter)
            .str();
    std::map<uint64_t, boost::intrusive_ptr<VideoFrame>> byDistance;
    bool anyAfter = false;
    for (auto& candidate : candidates) {
        const int64_t t = candidate ? candidate->GetTimeMs() : 0;
        // Keyed by distance, so the first entry is the nearest. At equal distance the later
        // candidate replaces the earlier: the recorder's wins over the reader's, and that over a
        // pending one.
        byDistance[Distance(t, R)] = candidate;
        // For R = 10000, candidates at 9960 and 10080 lie 40 and 80 away: the first is chosen, and
        // the second sets anyAfter.
        if (static_cast<uint64_t>(t) >= static_cast<uint64_t>(R)) anyAfter = true;
    }
    // A null candidate takes part with time 0, so the nearest entry itself may be null.
    if (byDistance.empty() || !byDistance.begin()->second) return {false, notFound};
    boost::intrusive_ptr<VideoFrame> best = byDistance.begin()->second;
    // The answer is final if some candidate lies at or after the requested time, or if the best
    // frame is the last by its own count. With 50 frames in total, number 49 passes and 48 is
    // marked "not_best".
    const bool bestPossible =
        anyAfter || static_cast<int32_t>(best->m_nTotalFrames) - static_cast<int32_t>(best->m_nFrameNumber) <= 1;
    if (limit != 0 && Distance(R, best->GetTimeMs()) > static_cast<uint64_t>(limit)) return {false, notFound};
    // The answer is a copy, so the extra fields set below do not end up on a frame that its source
    // may still hold.
    boost::intrusive_ptr<VideoFrameEx> answer(new VideoFrameEx(*best, true), false);
    answer->m_sExtension1 = parameter;
    if (!bestPossible) answer->SetParam("not_best", "1");
    Log(LogLevel::Info, "%s[FileSystem::ReadFrameNearest] send VideoFrameEx, camera: %d, time: %s, frameNumber: %d, dir: %d, params: '%s'.",
        m_engine.GetName().c_str(), answer->m_nChannel, CalendarTime::ToString(answer->m_tssTime, true, true).c_str(),
        static_cast<int32_t>(answer->m_nFrameNumber), code, request->m_sFileId.c_str());
    // Only logged: the frame is sent all the same.
    if (reading::HoldsData(*answer) && answer->m_nFormat != VideoFrame::kFormatCompressed)
        Log(LogLevel::Error, "%s[SENDING] Camera %d send UNCOMPRESSED frame with size: %d.", m_engine.GetName().c_str(),
            answer->m_nChannel, static_cast<int32_t>(answer->m_nDataLen));
    // For an engine of kind 4 nothing is delivered, yet the call still reports success.
    if (m_engine.Kind() != 4) receiver->Deliver(answer, 0);
    return {true, std::string()};
}
