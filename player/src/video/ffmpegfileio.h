#pragma once
// An FFmpeg I/O context over a file this process opened itself: reads, writes and seeks go
// through the platform layer, so the source is read with the archive's own open (no access-time
// update, close-on-exec) and an output is written through the descriptor that created it, never
// by opening its name again.
#include <cstdint>
#include <memory>

struct AVIOContext;

namespace Storage {

class FFmpegFileIo {
public:
    // The descriptor stays the caller's and must outlive this object. Null when out of memory.
    static std::unique_ptr<FFmpegFileIo> ForReading(int fd);
    static std::unique_ptr<FFmpegFileIo> ForWriting(int fd);

    ~FFmpegFileIo();
    FFmpegFileIo(const FFmpegFileIo&) = delete;
    FFmpegFileIo& operator=(const FFmpegFileIo&) = delete;

    AVIOContext* Context() const { return m_context; }
    // Writes out what is buffered; the first error of any write so far (0 when none).
    int Flush();

private:
    explicit FFmpegFileIo(int fd) : m_fd(fd) {}
    static int Read(void* opaque, uint8_t* buffer, int size);
    static int Write(void* opaque, uint8_t* buffer, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);
    static std::unique_ptr<FFmpegFileIo> Make(int fd, bool write);

    int m_fd;
    AVIOContext* m_context = nullptr;
};

}  // namespace Storage
