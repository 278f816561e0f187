/*
 * Reads a camera's recorded frames, either one per request through ReadFrame() or as a stream that
 * Start() sets up and Step() feeds to a sink on the reader's thread. Both end in doReadFrame(),
 * which turns a read code into a frame index, and both can move on to a neighbouring file when the
 * current one yields nothing. commandLock admits one Start() or ReadFrame() at a time, readLock
 * covers the open file and the position, sinkLock the playback sink, and textLock the token and
 * sub-slave id. A new command ends the running playback first.
 */
#include "filesystem/reading/filereader.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "client/msg.h"
#include "client/videofrm.h"
#include "filesystem/catalogue/dir.h"
#include "filesystem/reading/reading_codec.h"
#include "filesystem/reading/reading_log.h"
#include "filesystem/reading/readerengine.h"
#include "misc/files/properties.h"

using reading::Log;
using reading::LogLevel;

namespace {

constexpr char kVideoKey[] = "SOFTWARE\\Halvik\\Sentara\\Video";
constexpr char kFileSystemKey[] = "SOFTWARE\\Halvik\\Sentara\\Video\\FileSystem";

// Read from the configuration once per process, on first use; a value outside -15 to 15, such as
// 20, becomes 0.
int32_t ReaderPriority() {
    static const int32_t priority = [] {
        properties::ReadOnlyConfig config(kVideoKey);
        const int32_t value = config.GetInt("ReaderPriority", 0);
        return value < -15 || value > 15 ? 0 : value;
    }();
    return priority;
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string FrameTimeText(const VideoFrame& frame) { return CalendarTime::ToString(frame.m_tssTime, true, true); }

}  // namespace

int32_t FileReader::ReaderAccessCode() {
    static const int32_t code = [] {
        properties::ReadOnlyConfig config(kFileSystemKey);
        return config.GetInt("FileSystem.ReaderAccessCode", 1);
    }();
    return code;
}

FileReader::FileReader(int32_t cameraNumber, IReaderEngine* owner, std::vector<Volume> volumeList)
    : FileProcessor(cameraNumber, owner, std::move(volumeList)) {
    reading::InstallKeyFrameTest();
    properties::ReadWriteConfig config(kFileSystemKey);
    smallSendBuffer = config.GetInt("FileSystem.SmallSendBuffer", 0) > 0;
    config.SetInt("FileSystem.SmallSendBuffer", smallSendBuffer ? 1 : 0);
    Log(LogLevel::Info, "%s[%s] m_smallSendBuffer = %d", GetLogPrefix().c_str(), "FileSystem.SmallSendBuffer",
        smallSendBuffer ? 1 : 0);
    useReaderCacheFrames = config.GetInt("FileSystem.UseReaderCacheFrames", 0) > 0;
    Log(LogLevel::Info, "%s[%s] m_bUseReaderCacheFrames = %d", GetLogPrefix().c_str(),
        "FileSystem.UseReaderCacheFrames", useReaderCacheFrames ? 1 : 0);
}

FileReader::~FileReader() {
    // Playback and thread are stopped before the frames reader is closed, because Step() reads
    // through it.
    paused = false;
    SendPlayStopped();
    Thread::Stop();
    framesReader.Close();
}

bool FileReader::IsOpen() {
    std::lock_guard guard(readLock);
    return framesReader.IsOpen();
}

// Only raises the flag; Step() then idles in 10 ms sleeps and keeps file, position and sink.
int32_t FileReader::Pause() {
    paused = true;
    return 1;
}

int32_t FileReader::Resume() {
    paused = false;
    return 1;
}

void FileReader::SetToken(const std::string& value) {
    std::lock_guard guard(textLock);
    token = value;
}

void FileReader::SetSubSlaveId(const std::string& value) {
    std::lock_guard guard(textLock);
    subSlaveId = value;
}

std::string FileReader::SubSlaveId() {
    std::lock_guard guard(textLock);
    return subSlaveId;
}

int32_t FileReader::FrameIndex() {
    std::lock_guard guard(readLock);
    return frameIndex;
}

// Takes textLock, in places while the caller holds sinkLock, so code holding textLock must not ask
// for sinkLock.
boost::intrusive_ptr<CNetObject> FileReader::MakeEvent(const char* action, bool) {
    const std::string type = engine ? engine->CameraObjectType(camera) : std::string("CAM");
    const std::string id = std::to_string(camera);
    boost::intrusive_ptr<Event> event(new Event(type.c_str(), id.c_str(), action), false);
    std::lock_guard guard(textLock);
    event->SetParam("token", token.c_str());
    if (!subSlaveId.empty()) event->SetParam("sub_slave_id", subSlaveId.c_str());
    return event;
}

// Replaces a running playback without sending its sink PLAY_STOPPED, and plays the file that is
// already open. With no open file it returns false, by which time the new sink has had Begin() and
// NEW_TOKEN.
bool FileReader::Start(std::shared_ptr<IPlaySink> sink, int32_t continuousValue, int32_t limit, uint64_t beginValue,
                       int32_t, int32_t directionValue, int32_t speedValue, int32_t nominal) {
    std::lock_guard command(commandLock);
    if (IsRunning()) {
        {
            std::lock_guard guard(sinkLock);
            playSink.reset();
        }
        // While paused, Step() returns before it looks at the sink, so the flag is cleared to let
        // it notice that the sink is gone.
        paused = false;
        Thread::Stop();
    }
    {
        std::lock_guard guard(readLock);
        framesReader.Refresh();
    }
    {
        std::lock_guard guard(sinkLock);
        playSink = std::move(sink);
        if (playSink) {
            playSink->Begin(archiveClient.load(), beginValue);
            playSink->Deliver(MakeEvent("NEW_TOKEN", false), 0);
        }
    }
    paused = false;
    // Zero stands for "nothing sent yet" and lets the first frame past the gap test in Step().
    lastSentTick = 0;
    throttled = false;
    continuous = continuousValue;
    frameRateLimit = limit;
    direction = directionValue;
    nominalFrameRate = nominal;
    speed = std::max(1, speedValue);
    bool open;
    {
        std::lock_guard guard(readLock);
        open = framesReader.IsOpen();
    }
    if (!open) return false;
    char threadName[32];
    std::snprintf(threadName, sizeof threadName, "FileReader: %d", camera);
    if (!Thread::Start(0, threadName)) return false;
    SetPriority(ReaderPriority());
    return true;
}

// Takes the sink out under sinkLock, so that a Step() still running can deliver nothing more, then
// works on its own copy with the lock released. Holding the lock while stopping the thread would
// leave Step() waiting for it. A second call finds no sink and returns false.
bool FileReader::SendPlayStopped() {
    std::shared_ptr<IPlaySink> sink;
    {
        std::lock_guard guard(sinkLock);
        sink.swap(playSink);
    }
    if (!sink) return false;
    sink->Stop(camera);
    if (IsRunning()) {
        paused = false;
        Thread::Stop();
    }
    sink->Deliver(MakeEvent("PLAY_STOPPED", false), 0);
    return true;
}

// One pass of playback: wait while paused or backed up, read a frame, change file if needed, thin,
// deliver. It returns true for another pass, also after skipping a frame, and false once the sink
// is gone or the stream has ended.
bool FileReader::Step() {
    if (paused) {
        SleepMs(10);
        return true;
    }
    int32_t pending = 0;
    {
        std::lock_guard guard(sinkLock);
        if (!playSink) return false;
        pending = playSink->PendingCount(camera);
    }
    // Two limits keep the stream from switching on and off at each frame: normally it halts at 101
    // pending frames and resumes at 50, with the small buffer at 11 and 5.
    const int32_t high = smallSendBuffer ? 10 : 100;
    const int32_t low = smallSendBuffer ? 5 : 50;
    if (!throttled && pending > high) {
        throttled = true;
        SleepMs(10);
        return true;
    }
    if (throttled && pending > low) {
        SleepMs(10);
        return true;
    }
    throttled = false;

    const bool forward = direction == 0;
    boost::intrusive_ptr<VideoFrame> frame(new VideoFrame("", camera), false);
    const uint32_t tick = frame->m_nTickCount;
    int32_t got = 0;
    int32_t closedFlag = 0;
    {
        std::lock_guard guard(readLock);
        // Taken before the read: a damaged record closes the frames reader.
        closedFlag = framesReader.GetClosedFlag();
        got = doReadFrame(*frame, forward ? Halvik_FS::READ_NEXT : Halvik_FS::READ_PREV, nullptr, 0, speed);
    }
    if (!got) {
        // Forward play goes on to the next file if continuous is set or the closed flag was 1;
        // backward play does so in any case, towards earlier files. Otherwise the sink gets
        // PLAY_STOP and is dropped.
        if (continuous != 0 || closedFlag == 1 || !forward) {
            bool opened = false;
            for (;;) {
                std::lock_guard guard(readLock);
                TSS unused{};
                if (!openFile(forward ? "next" : "prev", unused, Halvik_FS::READ_TIME)) break;
                opened = true;
                // Backward play enters the earlier file at its end, hence READ_LAST instead of
                // READ_PREV.
                if (doReadFrame(*frame, forward ? Halvik_FS::READ_NEXT : Halvik_FS::READ_LAST, nullptr, 0, speed)) {
                    got = 1;
                    break;
                }
            }
            lastSentTick = 0;
            if (!got) {
                (void)opened;
                std::lock_guard guard(sinkLock);
                if (playSink) {
                    boost::intrusive_ptr<CNetObject> event = MakeEvent("END_OF_STREAM", false);
                    auto* msg = static_cast<Msg*>(event.get());
                    msg->SetParam("lastSendedInfo", lastSendedInfo.c_str());
                    msg->SetParamDouble("lastPlaySpeed", speed.load());
                    playSink->Deliver(event, 0);
                    playSink.reset();
                }
                return false;
            }
        } else {
            std::lock_guard guard(sinkLock);
            if (playSink) {
                boost::intrusive_ptr<CNetObject> event = MakeEvent("PLAY_STOP", true);
                static_cast<Msg*>(event.get())->SetParam("lastSendedInfo", lastSendedInfo.c_str());
                playSink->Deliver(event, 0);
                playSink.reset();
            }
            return false;
        }
    }

    if (frameRateLimit > 0) {
        // A limit of 5 frames a second gives 1000 / 5 - 10 = 190, so a thinnable frame coming 190
        // ms or less after the last sent one is skipped. Limits above 100 would give a negative
        // figure and are held at 0. A tick below lastSentTick, as after the counter wraps, lets
        // the frame past this test.
        const uint32_t gap = tick - lastSentTick;
        const bool key = reading::IsKeyFrame(*frame);
        const int code = reading::CodecCode(*frame);
        const bool compressed = frame->m_nFormat == VideoFrame::kFormatCompressed;
        const bool lastOfFile = frame->m_nFrameNumber == frame->m_nTotalFrames - 1;
        const bool thinnable = !key || !compressed || code == 32 || code == '7' || code == '9' || code == ';';
        if (lastSentTick != 0 && tick >= lastSentTick &&
            gap <= static_cast<uint32_t>(std::max(0, 1000 / frameRateLimit - 10)) && !lastOfFile && thinnable)
            return true;
        // Thinned streams of flagged codecs carry their key frames only.
        if (!key && reading::HasKeyFlagByte(*frame)) return true;
    }
    const std::string sub = SubSlaveId();
    if (!sub.empty()) {
        frame->m_sSlaveId += "|" + sub;
        SleepMs(1);
    }
    // Held from this test to the delivery, so the sink cannot be taken away in between and
    // lastSendedInfo matches what it was given.
    std::lock_guard guard(sinkLock);
    if (!playSink) return false;
    const int64_t total = std::abs(static_cast<int32_t>(frame->m_nTotalFrames)) - 1;
    if (total > 0) {
        // Progress is counted in hundredths of a percent and logged near 0, 50 and 100%. With 101
        // frames, total and step are both 100: frame 50 gives p = 5000 and is logged, frame 1
        // gives 100 and is not.
        const int32_t step = static_cast<int32_t>(10000.0 / static_cast<double>(total));
        const int32_t p =
            std::abs(static_cast<int32_t>(static_cast<double>(frame->m_nFrameNumber) * 10000.0 / static_cast<double>(total)));
        if (p % 5000 < step)
            Log(LogLevel::Info, "%s::FileReader ch=%05d %d%% -> time=%s; file=\"%s\"", GetLogPrefix().c_str(),
                frame->m_nChannel, p / 100, FrameTimeText(*frame).c_str(), frame->m_sFileId.c_str());
    }
    // Streamed frames carry the total as a negative number, 250 becoming -250, while frames
    // answered by ReadFrame() keep it positive.
    frame->m_nTotalFrames = static_cast<uint32_t>(-static_cast<int32_t>(frame->m_nTotalFrames));
    char info[1024];
    std::snprintf(info, sizeof info, "time: %s, frame: %d of %d, file: %s", FrameTimeText(*frame).c_str(),
                  std::abs(static_cast<int32_t>(frame->m_nFrameNumber)),
                  std::abs(static_cast<int32_t>(frame->m_nTotalFrames)), frame->m_sFileId.c_str());
    lastSendedInfo = info;
    frame->SetParam("source_fs", ArchiveKindName(engine ? engine->Kind() : 4));
    playSink->DeliverFrame(frame);
    lastSentTick = tick;
    return true;
}

// Answers in place: the request brings a file word or path and a time or number, and comes back
// filled. Playback is ended first; then code and file are settled, the file opened if needed, the
// frame read and delivered, and its entry made current. Returns 1 with a frame, 0 without.
int32_t FileReader::ReadFrame(const boost::intrusive_ptr<VideoFrame>& request, int32_t code,
                              const std::shared_ptr<IPlaySink>& sink, int32_t, int32_t) {
    if (!request) return 0;
    std::lock_guard command(commandLock);
    SendPlayStopped();

    std::string word = request->m_sFileId;
    // "prev!" counts as "prev" but escapes the READ_LAST rewriting below, so it asks for another
    // file even when earlier frames remain in this one.
    const std::string broughtWord = word == "prev!" ? std::string("prev") : word;
    {
        std::lock_guard guard(readLock);
        // An exact step back from frame 0 becomes the last frame of the previous file. Conversely,
        // READ_LAST with "prev" at frame 5 becomes READ_PREV towards frame 4, and the cleared word
        // keeps the file open.
        if (code == Halvik_FS::READ_PREV_EXACT && frameIndex == 0) {
            code = Halvik_FS::READ_LAST;
            word = "prev";
        } else if (code == Halvik_FS::READ_LAST && word == "prev" && frameIndex >= 1) {
            code = Halvik_FS::READ_PREV;
            word.clear();
        }
        if (lastMode == Halvik_FS::READ_NEXT && code == Halvik_FS::READ_FIRST && word == "next") {
            if (frameIndex + 1 < static_cast<int64_t>(framesReader.GetFrameCount())) code = Halvik_FS::READ_NEXT;
        } else {
            lastMode = code;
        }
        if (word == "prev!") word = "prev";
    }

    std::unique_lock read(readLock);
    const std::string currentPath = GetRecordFilePath(FileNumber(), HourFolder());
    // An empty word or the current file's own path keeps the open file; "next", "prev" or another
    // path goes through openFile().
    if (!framesReader.IsOpen() || (!word.empty() && word != currentPath)) {
        TSS timeOut{};
        if (openFile(word, timeOut, code)) {
            // The time handed back by openFile() replaces the requested one, so the time codes
            // search the file for it.
            request->m_tssTime = timeOut;
            request->m_nTimeMs = 0;
        } else {
            if (word.empty() || word == currentPath) Close();
            Log(LogLevel::Info, "%s failed to open file: %s, dir:%d cam: %d", GetLogPrefix().c_str(), word.c_str(),
                code, request->m_nChannel);
            return 0;
        }
    }
    int32_t got = doReadFrame(*request, code, sink, 0, speed);
    // A step back that finds nothing in its file answers nothing; the caller asks for "prev" next.
    if (!got && code != Halvik_FS::READ_PREV) {
        // The search keeps the direction of the request: "prev" and "last" walk to earlier files,
        // other words to later ones, until a file yields a frame or none opens.
        const char* adjacent = broughtWord == "prev" || broughtWord == "last" ? "prev" : "next";
        while (!got) {
            TSS unused{};
            if (!openFile(adjacent, unused, Halvik_FS::READ_TIME)) {
                Log(LogLevel::Info, "%s failed to open recordings file for cam: %d, dir: %d, fileId:%s.",
                    GetLogPrefix().c_str(), request->m_nChannel, code, broughtWord.c_str());
                return 0;
            }
            got = doReadFrame(*request, code, sink, 0, 1.0);
        }
    }
    if (!got) return 0;
    if (sink) {
        const std::string sub = SubSlaveId();
        if (!sub.empty()) request->m_sSlaveId += "|" + sub;
        if (reading::HoldsData(*request) && request->m_nFormat != VideoFrame::kFormatCompressed)
            Log(LogLevel::Error, "%s[SENDING] Camera %d send UNCOMPRESSED frame with size: %d.", GetLogPrefix().c_str(),
                camera, static_cast<int32_t>(request->m_nDataLen));
        Log(LogLevel::Info, "%s[FileReader::ReadFrame] send VideoFrame, camera: %d, time: %s, frameNumber: %d, command: '%s'.",
            GetLogPrefix().c_str(), camera, FrameTimeText(*request).c_str(), static_cast<int32_t>(request->m_nFrameNumber),
            word.c_str());
        // For an engine of kind 4 nothing is delivered, and the filled request is the whole
        // answer.
        if (!engine || engine->Kind() != 4) sink->Deliver(request, 0);
        std::lock_guard guard(sinkLock);
        lastCommandSink = sink;
    }
    Resynchronise(*request);
    return 1;
}

// The index the frames reader reports becomes the position, held at the last frame, and it may
// differ from the one asked for. The file must have a frame, as a count of 0 would make the limit
// wrap around; doReadFrame() checks this first.
void FileReader::PlainRead(VideoFrame& frame, uint64_t index, double readSpeed, bool backward, int32_t rate) {
    const uint64_t reached = framesReader.ReadFrame(frame, index, false, true, readSpeed, backward, rate);
    frameIndex = static_cast<int32_t>(std::min<uint64_t>(reached, framesReader.GetFrameCount() - 1));
}

// Reads at frameIndex, so the position must be set before the call; the index reported by the
// reader is ignored.
void FileReader::ReRead(VideoFrame& frame) {
    framesReader.ReadFrame(frame, static_cast<uint64_t>(frameIndex), false, true, 1.0, false, 0);
    exactMode = false;
}

// Returns 1 when the frame can be used and 0 when the caller has to fall back. Without exactFrame,
// a key frame, or one with a codec code below 'h' and no key flag byte, is taken as read and
// leaves exactMode off. Other frames are read again; then exactMode is switched on so that the
// following READ_NEXT comes here too, unless useReaderCacheFrames asks for the fallback.
int32_t FileReader::RecompressExactFrame(VideoFrame& frame, uint64_t index) {
    if (exactFrame) {
        PlainRead(frame, index, 1.0, false, 0);
        if (reading::NeedsExactRebuild(frame)) ReRead(frame);
        return 1;
    }
    exactMode = false;
    PlainRead(frame, index, 1.0, false, 0);
    if (reading::IsKeyFrame(frame) || (reading::CodecCode(frame) < 'h' && !reading::HasKeyFlagByte(frame))) return 1;
    ReRead(frame);
    if (useReaderCacheFrames) return 0;
    exactMode = true;
    return 1;
}

// 176 x 144 gives 25344 bytes, doubled to 50688 for a colour frame. The text takes the first 14
// bytes without its terminating zero, and the rest stays 0.
void FileReader::ReplaceByPlaceholder(VideoFrame& frame) {
    frame.FreeData();
    const uint32_t length = 25344u * (1u + (frame.m_bColor ? 1u : 0u));
    frame.AllocateData(length);
    frame.m_nWidth = 176;
    frame.m_nHeight = 144;
    frame.m_nFormat = 0;
    std::memset(frame.m_pData, 0, length);
    static const char kText[] = "password error";
    std::memcpy(frame.m_pData, kText, sizeof kText - 1);
}

// Moves frameIndex as the code asks, reads that frame and stamps it with path, number and frame
// count. It returns 0 when the code leads past either end, for a file without frames and on an
// exception, so callers can try a neighbouring file. Step() and ReadFrame() call it with readLock
// held.
int32_t FileReader::doReadFrame(VideoFrame& frame, int32_t code, const std::shared_ptr<IPlaySink>& sink, int32_t,
                                double readSpeed) {
    if (!framesReader.IsOpen()) return 0;
    try {
        const int64_t n = static_cast<int64_t>(framesReader.GetFrameCount());
        const int64_t i = frameIndex;
        if (n <= 0) return 0;
        auto exact = [&](uint64_t j) -> bool {
            // When the exact read asks for a fallback, the file's last frame is tried for
            // READ_NEXT and its first frame for other codes. The recursion ends at READ_FIRST at
            // the latest, which reads plainly and does not come back here.
            if (RecompressExactFrame(frame, j)) return true;
            return doReadFrame(frame, code == Halvik_FS::READ_NEXT ? Halvik_FS::READ_LAST : Halvik_FS::READ_FIRST, sink, 0,
                               readSpeed) != 0;
        };
        switch (code) {
        case Halvik_FS::READ_FIRST:
            exactMode = false;
            frameIndex = 0;
            PlainRead(frame, 0, 1.0, false, 0);
            if (!reading::IsKeyFrame(frame))
                Log(LogLevel::Error, "%s First frame is not PFrame. File: %s", GetLogPrefix().c_str(),
                    framesReader.GetFilePath().c_str());
            break;
        case Halvik_FS::READ_PREV:
            if (i <= 0) return 0;
            frameIndex = static_cast<int32_t>(i - 1);
            PlainRead(frame, static_cast<uint64_t>(i - 1), readSpeed, true, 0);
            break;
        case Halvik_FS::READ_PREV_EXACT:
            if (i <= 0) return 0;
            frameIndex = static_cast<int32_t>(i - 1);
            if (!exact(static_cast<uint64_t>(i - 1))) return 0;
            break;
        case Halvik_FS::READ_NEXT:
            if (i >= n - 1) return 0;
            frameIndex = static_cast<int32_t>(i + 1);
            if (exactFrame)
                PlainRead(frame, static_cast<uint64_t>(i + 1), readSpeed, false, 0);
            else if (exactMode) {
                if (!exact(static_cast<uint64_t>(i + 1))) return 0;
            } else
                PlainRead(frame, static_cast<uint64_t>(i + 1), readSpeed, false, nominalFrameRate);
            break;
        case Halvik_FS::READ_LAST:
        case Halvik_FS::READ_LAST_EXACT:
            // Standing on the last frame already counts as nothing found: with 10 frames and index
            // 9 the answer is 0.
            if (i >= n - 1) return 0;
            frameIndex = static_cast<int32_t>(n - 1);
            if (code == Halvik_FS::READ_LAST && direction != 0)
                PlainRead(frame, static_cast<uint64_t>(n - 1), readSpeed, true, 0);
            else if (!exact(static_cast<uint64_t>(n - 1)))
                return 0;
            break;
        case Halvik_FS::READ_NUMBER:
        case Halvik_FS::READ_NUMBER_EXACT: {
            const int64_t h = frame.m_nFrameNumber;
            if (h >= n) return 0;
            frameIndex = static_cast<int32_t>(h);
            PlainRead(frame, static_cast<uint64_t>(h), 1.0, false, 0);
            if (h > 0 && reading::NeedsExactRebuild(frame) && sink) {
                if (code == Halvik_FS::READ_NUMBER_EXACT) {
                    if (!exact(static_cast<uint64_t>(h))) return 0;
                } else {
                    ReRead(frame);
                }
            }
            // Set last, because ReRead() and the exact path can clear it; a READ_NEXT after a read
            // by number then takes the exact path, if exactFrame is off.
            exactMode = true;
            break;
        }
        case Halvik_FS::READ_TIME:
        case Halvik_FS::READ_TIME_EXACT:
        case Halvik_FS::TIME_NEAREST:
        case Halvik_FS::READ_TIME_FROM_EXACT: {
            uint64_t j = framesReader.FindIndexByTime(frame, frame.m_tssTime, false, true);
            // A time after the file's last frame stands on that last frame.
            if (j >= static_cast<uint64_t>(n)) j = static_cast<uint64_t>(n - 1);
            // Set before the read, since ReRead() takes its index from here.
            frameIndex = static_cast<int32_t>(j);
            if (code == Halvik_FS::READ_TIME)
                ReRead(frame);
            else if (!exact(j))
                return 0;
            break;
        }
        default: return 0;
        }
        if ((code == Halvik_FS::READ_LAST || code == Halvik_FS::READ_NUMBER) && !reading::HoldsData(frame)) {
            // Goes back to the nearest earlier frame with data: if 9 and 8 are empty, 7 fills the
            // request. frameIndex stays at 9, and that is the number the frame reports.
            for (int64_t k = static_cast<int64_t>(frameIndex) - 1; k >= 0 && !reading::HoldsData(frame); --k)
                framesReader.ReadFrame(frame, static_cast<uint64_t>(k), false, true, 1.0, false, 0);
        }
        if (!reading::HoldsData(frame)) {
            Log(LogLevel::Warning, "%s::FileReader::doReadFrame(...): frame %d of \"%s\" holds no data", GetLogPrefix().c_str(),
                frameIndex, framesReader.GetFilePath().c_str());
            return 0;
        }
        if (framesReader.GetAccessState() == -1) ReplaceByPlaceholder(frame);
        const std::string path = framesReader.GetFilePath();
        // Logged before the file id is overwritten, as the message shows the word the request came
        // with.
        if (code == Halvik_FS::TIME_NEAREST)
            Log(LogLevel::Info,
                "FileReader::Halvik_FS::TIME_NEAREST m_sFileId:%s,m_tssTime:%s,m_nFrameNumber:%d,m_nTotalFrames:%d,requested:%s",
                path.c_str(), FrameTimeText(frame).c_str(), frameIndex, static_cast<int32_t>(n), frame.m_sFileId.c_str());
        frame.m_sFileId = path;
        frame.m_nFrameNumber = static_cast<uint32_t>(frameIndex);
        frame.m_nTotalFrames = static_cast<uint32_t>(n);
        return 1;
    } catch (const std::exception& error) {
        // The path is fetched before Close() so that both messages can name the file. A failing
        // close is caught as well, and the caller sees 0, the same answer as at the end of a file.
        const std::string path = framesReader.GetFilePath();
        Log(LogLevel::Error, "%s::FileReader::doReadFrame(...):\"%s\" error: %s", GetLogPrefix().c_str(), path.c_str(),
            error.what());
        try {
            framesReader.Close();
        } catch (const std::exception& closeError) {
            Log(LogLevel::Error, "%s::FileReader::Close();\"%s\" error: %s", GetLogPrefix().c_str(), path.c_str(),
                closeError.what());
        }
        return 0;
    }
}

// Makes the catalogue entry nearest to the answered frame current, so the next request compares
// its path with that entry's file. Without a directory or an entry the state is left as it was.
void FileReader::Resynchronise(const VideoFrame& frame) {
    auto dir = engine ? engine->FindChannelDir(camera) : nullptr;
    if (!dir) return;
    const int64_t t = frame.GetTimeMs();
    const SentaraFileSystem::DirEntry e = dir->FindNearestEntry(static_cast<uint64_t>(t), includeHidden);
    if (e.IsEmpty()) return;
    // One hold of the lock covers entry and folder; MakeCurrent() takes the recursive lock again
    // inside it.
    std::lock_guard guard(lock);
    MakeCurrent(e);
    hourFolder = FormatArchiveTime(e.hourTime);
}
