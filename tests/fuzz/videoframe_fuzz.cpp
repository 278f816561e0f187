// Frame readers over outside bytes: full and compact forms, the extended frame, and the archive
// frame record. The first byte picks the reader.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <unistd.h>

#include "misc/files/cfilebuffered.h"
#include "misc/files/netstream.h"
#include "platform/text/text_convert.h"
#include "client/vectorstreambuf.h"
#include "filesystem/reading/videoframeex.h"

namespace {

// Runs frame readers over the input after its first byte, which selects one of six cases. Four
// deserialize from memory, a plain or an extended frame in format 2 or 3; two go through a
// temporary file and read frame records with the payload flag on or off. Standard exceptions are
// accepted outcomes.
void ReadStream(const std::vector<uint8_t>& bytes, VideoFrame& frame, uint16_t format) {
    VectorIStreamBuf buffer(bytes);
    Platform::INetStream stream(&buffer, nullptr);
    frame.Deserialize(stream, format);
}

void ReadRecords(const std::vector<uint8_t>& bytes, bool payload) {
    static const std::string path = "/tmp/halvik_record_fuzz_" + std::to_string(::getpid());
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    CFileBuffered file(1048576, 1048576, 0, false);
    file.Open(linuxhost::Utf8ToWide(path), Platform::IO::File::ModeReadExisting);
    VideoFramePtr frame = VideoFrame::NewDefault();
    // Four reads share one file and one frame, so later ones start where the last stopped,
    // possibly at the end, with a frame already used.
    for (int i = 0; i < 4; ++i) {
        frame->ReadFromFile(file, payload);
        // Whatever was read must be addressable as far as the frame claims.
        if (frame->m_pData && frame->m_nDataLen) {
            // The guard matters: a length of zero would wrap and index far outside the buffer.
            volatile uint8_t last = frame->m_pData[frame->m_nDataLen - 1];
            (void)last;
        }
    }
    std::remove(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The selector byte must exist; an input of just that byte goes on with an empty payload.
    if (size == 0) return 0;
    const std::vector<uint8_t> bytes(data + 1, data + size);
    try {
        // For example, 10 % 6 is 4, which reads records with the payload.
        switch (data[0] % 6) {
            case 0: ReadStream(bytes, *VideoFrame::NewDefault(), 2); break;
            case 1: ReadStream(bytes, *VideoFrame::NewDefault(), 3); break;
            case 2: {
                // The false stops the pointer from adding a reference of its own to the new frame.
                boost::intrusive_ptr<VideoFrameEx> ex(new VideoFrameEx("", 0), false);
                ReadStream(bytes, *ex, 2);
                break;
            }
            case 3: {
                boost::intrusive_ptr<VideoFrameEx> ex(new VideoFrameEx("", 0), false);
                ReadStream(bytes, *ex, 3);
                break;
            }
            case 4: ReadRecords(bytes, true); break;
            default: ReadRecords(bytes, false); break;
        }
    } catch (const std::exception&) {
        // A clear error is an accepted outcome.
    }
    return 0;
}
