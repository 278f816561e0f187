/*
 * Serves a frame near a requested time out of the record file that is still being written, and
 * reports on the queue of frames waiting to be written. ReadFrame holds the file lock, flushes the
 * writer's buffer and notes the position, then doReadFrame scans from the start of the file. A
 * frame that depends on earlier ones is decoded forward from the last key frame and packed again
 * as MJPEG. The file and its two locks are references to the writer's objects, so they must
 * outlive the recorder. The queue and the lazily made codecs have locks of their own.
 */
#include "filesystem/reading/filerecorder.h"

#include <cstring>
#include <sstream>

#include "client/videofrm.h"
#include "compress_1/src/compressor/compressor.h"
#include "compress_1/src/decompressor.h"
#include "filesystem/reading/reading_codec.h"
#include "filesystem/reading/reading_log.h"
#include "misc/files/cfilebuffered.h"

using reading::Log;
using reading::LogLevel;

namespace {

constexpr uint64_t kAccessPrefixSize = 8;

// Each blank ends a word, so two blanks in a row give an empty word between them and empty text
// gives one empty word: "a  b" becomes "a", "", "b".
std::vector<std::string> SplitSingleBlanks(const std::string& text) {
    std::vector<std::string> words;
    std::size_t start = 0;
    for (;;) {
        const std::size_t blank = text.find(' ', start);
        words.push_back(text.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos) break;
        start = blank + 1;
    }
    return words;
}

// Codes from 'h' upwards pass whatever the format or data; lower ones need a compressed frame that
// holds data and a code of 56, 59 to 68 or 70. Key frames are refused first, since they need no
// earlier frame.
bool Rebuildable(const VideoFrame& frame) {
    if (reading::IsKeyFrame(frame)) return false;
    const int code = reading::CodecCode(frame);
    if (code >= 'h') return true;
    if (frame.m_nFormat != VideoFrame::kFormatCompressed || !reading::HoldsData(frame)) return false;
    return code == 56 || (code >= 59 && code <= 68) || code == 70;
}

}  // namespace

FileRecorder::FileRecorder(int32_t cameraNumber, IReaderEngine* owner, std::vector<Volume> volumeList,
                           std::recursive_mutex& fileMutex, std::recursive_mutex& writerMutex, CFileBuffered& recordFile)
    : FileProcessor(cameraNumber, owner, std::move(volumeList)),
      fileLock(fileMutex),
      writerLock(writerMutex),
      file(recordFile) {
    reading::InstallKeyFrameTest();
}

FileRecorder::~FileRecorder() = default;

bool FileRecorder::IsOpen() { return file.IsOpen(); }

void FileRecorder::Enqueue(boost::intrusive_ptr<VideoFrame> frame) {
    std::lock_guard guard(queueLock);
    writeQueue.push_back(std::move(frame));
}

// Made on first use and shared by later callers. codecLock is not recursive, so it must not be
// held when calling this.
std::shared_ptr<CDecompressor> FileRecorder::GetDecompressor() {
    std::lock_guard guard(codecLock);
    if (!decompressor) decompressor = std::make_shared<CDecompressor>("");
    return decompressor;
}

bool FileRecorder::ReadFrame(VideoFrame& frame) {
    std::lock_guard guard(fileLock);
    if (file.IsOpen()) {
        try {
            uint64_t position = 0;
            {
                // The writer lock is taken inside the file lock and covers only the flush. The
                // position is noted after the flush, so that the seek back returns to the end of
                // what was flushed.
                std::lock_guard writer(writerLock);
                file.Flush();
            }
            position = file.CurrentPosition();
            // A std::exception during the scan is caught inside doReadFrame, so the seek back
            // below still runs.
            doReadFrame(frame);
            // Writing goes on where it would have without the read-back.
            file.GetFile()->Seek(position);
        } catch (const std::exception& error) {
            Log(LogLevel::Error, "%s::FileRecorder::ReadFrame(...) error: %s", GetLogPrefix().c_str(), error.what());
            return false;
        }
    }
    return reading::HoldsData(frame);
}

void FileRecorder::doReadFrame(VideoFrame& frame) {
    try {
        std::vector<std::string> words = SplitSingleBlanks(frame.m_sFileId);
        // A short id is padded with empty words so that words[1] and words[2] exist.
        words.resize(std::max<std::size_t>(words.size(), 3));
        TSS wanted{};
        CalendarTime::ParseDate(wanted, words[1]);
        CalendarTime::ParseTime(wanted, words[2]);
        if (!CalendarTime::IsValid(wanted)) return;
        Platform::IO::File* handle = file.GetFile();
        const uint64_t first = hasAccessPrefix ? kAccessPrefixSize : 0;
        handle->Seek(first);
        uint64_t keyPosition = first;
        int32_t keyIndex = 0;
        int32_t read = 0;
        for (int32_t i = 0; i < frameCount; ++i) {
            // Noted before the read, because the rebuild has to seek back to where the key frame
            // starts.
            const uint64_t position = handle->Tell();
            frame.ReadFromFile(file, true);
            ++read;
            if (reading::IsKeyFrame(frame)) {
                keyPosition = position;
                keyIndex = i;
            }
            // Stops at the first frame at or after the wanted time; if there is none, the last
            // counted frame stays in place.
            if (!CalendarTime::IsLess(frame.m_tssTime, wanted)) break;
        }
        if (read == 0) return;
        if (Rebuildable(frame)) {
            // If the scan met no key frame, this is still the position of the first frame.
            handle->Seek(keyPosition);
            frame.ReadFromFile(file, true);
            if (reading::HoldsData(frame) && CalendarTime::IsLess(frame.m_tssTime, wanted)) {
                Decoder decode = m_decoder;
                if (!decode) {
                    auto decompressor = GetDecompressor();
                    decode = [decompressor](VideoFrame& f) { return decompressor->Decompress(&f, 0); };
                }
                VideoFramePtr picture;
                int32_t index = keyIndex;
                for (;;) {
                    VideoFramePtr decoded = decode(frame);
                    if (!decoded) break;
                    picture = decoded;
                    // Keeps the forward reads within the counted frames: with a key frame at 4 and
                    // frameCount 6, frames 4 and 5 are decoded and the loop ends.
                    if (index + 1 >= frameCount) break;
                    frame.ReadFromFile(file, true);
                    ++index;
                    // The frame that reaches the wanted time is read but not decoded, so the
                    // picture is the last one decoded before it.
                    if (!CalendarTime::IsLess(frame.m_tssTime, wanted)) break;
                }
                // The compressed data goes before the picture is packed, so if packing fails the
                // frame leaves with length 0.
                frame.FreeData();
                frame.m_nDataLen = 0;
                if (picture && reading::HoldsData(*picture) && picture->m_nWidth != 0) {
                    // Held until the bytes are copied, because the output buffer belongs to the
                    // shared compressor and another call could overwrite it.
                    std::lock_guard codec(codecLock);
                    if (!mjpegCompressor) mjpegCompressor = std::make_shared<CCompressor>(colourFlag ? 1 : 0, "MJPEG");
                    const int mode = picture->m_nFormat == -1 ? 0 : (picture->m_nFormat == -3 ? 1 : 2);
                    const int length = mjpegCompressor->DoCompress(picture->m_pData, 1, picture->m_nWidth,
                                                                   picture->m_nHeight, picture->m_bColor ? 1 : 0, 5, 1,
                                                                   mode, 0);
                    if (length > 0) {
                        frame.AllocateData(static_cast<uint32_t>(length));
                        std::memcpy(frame.m_pData, mjpegCompressor->GetOutputBuffer(), static_cast<std::size_t>(length));
                        frame.m_nWidth = picture->m_nWidth;
                        frame.m_nHeight = picture->m_nHeight;
                        frame.m_nFormat = VideoFrame::kFormatCompressed;
                    }
                }
            }
        }
        frame.m_nTotalFrames = static_cast<uint32_t>(frameCount);
    } catch (const std::exception& error) {
        Log(LogLevel::Error, "%s::FileRecorder::doReadFrame(...) error: %s", GetLogPrefix().c_str(), error.what());
    }
}

FileRecorder::Statistics FileRecorder::GetStatistics() {
    Statistics statistics;
    std::lock_guard guard(queueLock);
    statistics.camera = camera;
    statistics.queuedFrames = writeQueue.size();
    statistics.queueCapacity = queueCapacity;
    if (!writeQueue.empty()) {
        // Time from the oldest to the newest queued frame, 400 for frames at 1000 and 1400 ms. A
        // negative span becomes 0, as the unsigned cast would turn it into a huge number.
        const int64_t span = writeQueue.back()->GetTimeMs() - writeQueue.front()->GetTimeMs();
        statistics.queuedMs = static_cast<uint64_t>(span < 0 ? 0 : span);
        uint64_t bytes = 0;
        for (const auto& frame : writeQueue) bytes += frame->m_nDataLen;
        statistics.queuedMiB = static_cast<double>(bytes) / 1048576.0;
    }
    return statistics;
}
