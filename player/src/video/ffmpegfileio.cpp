/*
 * Lets FFmpeg read, write and seek an already open descriptor through three callbacks. Make gives
 * the context the object's own address as its opaque pointer, and each callback casts it back to
 * reach the descriptor, so the object must stay at that address while the context is in use. No
 * file position is stored here; the descriptor keeps it. Platform errors go back to FFmpeg as
 * negative AVERROR codes.
 */
#include "player/src/video/ffmpegfileio.h"

#include <cstdio>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "platform/files/file_io.h"

namespace Storage {

namespace {
constexpr int kBufferSize = 64 * 1024;
}  // namespace

std::unique_ptr<FFmpegFileIo> FFmpegFileIo::ForReading(int fd) { return Make(fd, false); }
std::unique_ptr<FFmpegFileIo> FFmpegFileIo::ForWriting(int fd) { return Make(fd, true); }

std::unique_ptr<FFmpegFileIo> FFmpegFileIo::Make(int fd, bool write) {
    std::unique_ptr<FFmpegFileIo> io(new FFmpegFileIo(fd));
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (!buffer) return nullptr;
    io->m_context = avio_alloc_context(buffer, kBufferSize, write ? 1 : 0, io.get(), &FFmpegFileIo::Read,
                                       write ? &FFmpegFileIo::Write : nullptr, &FFmpegFileIo::Seek);
    if (!io->m_context) {
        // The buffer passes to the context only when that is created; until then it must be freed
        // here.
        av_free(buffer);
        return nullptr;
    }
    io->m_context->seekable = AVIO_SEEKABLE_NORMAL;
    return io;
}

FFmpegFileIo::~FFmpegFileIo() {
    // Null when Make gave up before it had a context.
    if (!m_context) return;
    // The buffer may have been replaced by FFmpeg; the context holds the current one.
    av_freep(&m_context->buffer);
    avio_context_free(&m_context);
}

int FFmpegFileIo::Flush() {
    if (!m_context) return AVERROR(EINVAL);
    avio_flush(m_context);
    // avio_flush returns nothing, so a failed write shows only in the context's error field.
    return m_context->error < 0 ? m_context->error : 0;
}

int FFmpegFileIo::Read(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<FFmpegFileIo*>(opaque);
    const linuxhost::Transferred done = linuxhost::ReadFully(self->m_fd, buffer, static_cast<std::size_t>(size));
    // Bytes that arrived before an error are delivered, and the error is reported only when there
    // are none. No bytes and no error means the end of the file, which FFmpeg expects as
    // AVERROR_EOF and not as 0.
    if (done.bytes > 0) return static_cast<int>(done.bytes);
    return done.error != 0 ? AVERROR(done.error) : AVERROR_EOF;
}

int FFmpegFileIo::Write(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<FFmpegFileIo*>(opaque);
    const linuxhost::Transferred done = linuxhost::WriteFully(self->m_fd, buffer, static_cast<std::size_t>(size));
    // Unlike Read, an error counts even when part of the data was written.
    if (done.error != 0) return AVERROR(done.error);
    return static_cast<int>(done.bytes);
}

int64_t FFmpegFileIo::Seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<FFmpegFileIo*>(opaque);
    // A question about the size, not a move: the file offset stays where it is.
    if (whence & AVSEEK_SIZE) {
        linuxhost::FileStatus status;
        const int error = linuxhost::StatusOfOpenFile(self->m_fd, status);
        return error != 0 ? AVERROR(error) : static_cast<int64_t>(status.size);
    }
    // The flag may be combined with whence and would make the comparisons below fail.
    whence &= ~AVSEEK_FORCE;
    int64_t base = 0;
    if (whence == SEEK_CUR) {
        uint64_t position = 0;
        const int error = linuxhost::CurrentOffset(self->m_fd, position);
        if (error != 0) return AVERROR(error);
        base = static_cast<int64_t>(position);
    } else if (whence == SEEK_END) {
        linuxhost::FileStatus status;
        const int error = linuxhost::StatusOfOpenFile(self->m_fd, status);
        if (error != 0) return AVERROR(error);
        base = static_cast<int64_t>(status.size);
    } else if (whence != SEEK_SET) {
        return AVERROR(EINVAL);
    }
    int64_t target = 0;
    // Refused before the cast to unsigned, which would turn a negative target into a huge offset:
    // from position 100, an offset of -150 gives -50 and EINVAL.
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return AVERROR(EINVAL);
    uint64_t position = 0;
    const int error = linuxhost::SeekTo(self->m_fd, static_cast<uint64_t>(target), position);
    return error != 0 ? AVERROR(error) : static_cast<int64_t>(position);
}

}  // namespace Storage
