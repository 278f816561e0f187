#pragma once
// Stream copy of a period of a media file, without decoding, into a new container file whose
// kind the output name's extension gives.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include <boost/signals2/signal.hpp>

#include "platform/files/file_identity.h"
#include "platform/files/unique_fd.h"
#include "player/src/export/exporttask.h"

struct AVDictionary;
struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace Storage {

class FFmpegFileIo;

// One task's input: the period as positions in the file and the streams to copy.
struct RemuxInput {
    int64_t from = 0;                    // ms
    int64_t to = 0;                      // ms
    std::deque<int32_t> streamIndexes;   // video and embedded subtitle streams
    std::deque<std::string> audioTitles; // audio streams are chosen by title
    // The record names no video stream: copy the one the player's reader picks in this file.
    bool bestVideo = false;
};

class FFmpegRemuxer {
public:
    // Shares of a task's progress in percent; 94 in all over one Remux.
    boost::signals2::signal<void(double, const ExportTask&)> ShareDone;

    FFmpegRemuxer();
    ~FFmpegRemuxer();
    FFmpegRemuxer(const FFmpegRemuxer&) = delete;
    FFmpegRemuxer& operator=(const FFmpegRemuxer&) = delete;

    // Copies the chosen streams of inputFile over the period into outputPath and returns the
    // name written: the file is made under a hidden temporary name and put in place only when
    // whole, and never over an existing file (then "<name> 1<ext>", "<name> 2<ext>", ... is
    // taken). Raises utils::FFmpegException for output failures, Storage::ExportFailure when
    // nothing can be copied, the input does not open, the output would be the input or the input
    // changed while it was read; a thread interruption passes through. On any failure nothing
    // is left under any name and both contexts are released.
    std::string Remux(const ExportTask& task, const std::string& inputFile, const RemuxInput& input,
                      const std::string& outputPath);

private:
    enum State : int32_t { Waiting = 0, Writing = 1, Finished = 2 };
    struct StreamState {
        int64_t start = 0;  // input stream time base
        int64_t end = 0;
        int32_t state = Waiting;
        int64_t lastDts = INT64_MIN;  // of the last packet written, input time base
        int64_t frameDuration = 1;    // input time base, for packets that give none
        int64_t written = 0;          // packets written
    };
    struct InputCloser {
        void operator()(AVFormatContext* context) const;
    };
    class Output;

    void OpenInput(const std::string& inputFile);
    void CreateStreams(const RemuxInput& input);
    bool AcceptStream(const AVStream* stream, const RemuxInput& input, int32_t index) const;
    static void CopyTitle(const AVDictionary* from, AVDictionary** to);
    // The first copied video stream, else the first copied stream (input index).
    int32_t ClockStream() const;
    void SeekToStart();
    // Times of the first key frame of the stream from the reading position; missing when none
    // comes soon.
    void FirstKeyFrame(int32_t stream, int64_t& pts, int64_t& dts);
    void OpenOutput();
    void CopyPackets(const ExportTask& task, const RemuxInput& input);
    void WritePacket(AVPacket* packet, const AVStream* inputStream);
    // Video packets that come without a decoding time (after a seek) wait until one with a time
    // shows where they stand; those that can have no sound time are dropped.
    void HoldOrWrite(AVPacket* packet, const AVStream* inputStream, StreamState& state);
    void WriteHeld(int32_t inIndex, int64_t nextDts, StreamState& state);
    void WriteHeldAtEnd();
    void CheckInputUnchanged();
    void FinishOutput();
    void Fail(const std::string& message, int32_t kind);
    void SetLastError(int code);
    void Reset();

    std::string outputPath;
    std::string inputPath;
    linuxhost::FileIdentity inputIdentity;
    std::string writtenPath;
    // The input as this process opened it; they outlive the context that reads through them.
    linuxhost::UniqueFd inputFd;
    std::unique_ptr<FFmpegFileIo> inputIo;
    std::unique_ptr<AVFormatContext, InputCloser> inputContext;
    std::unique_ptr<Output> outputContext;
    std::map<int32_t, int32_t> streamMap;          // input index -> output index
    std::map<int32_t, StreamState> streamStates;   // output index -> state
    std::map<int32_t, std::deque<AVPacket*>> held; // input index -> packets without dts, owned
    int32_t pickedVideo = -1;                      // input index chosen for bestVideo
    std::string lastErrorText;
    int32_t lastErrorCode = 0;
};

}  // namespace Storage
