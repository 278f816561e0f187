/*
 * Encodes planar pictures to JPEG in memory. Compress has Prepare size the buffers, works out
 * plane pointers and strides, pads rows where libjpeg would read past them, and passes it all to
 * Encode in a Job. Encode drives libjpeg with callbacks that grow m_output as needed and turn a
 * libjpeg error into a stage number. Compress throws that as std::logic_error, or copies the
 * finished stream to the caller. The vectors persist between calls, so one object must not be used
 * by two threads at once.
 */
#include "compress_1/src/compressor/jpegcompressor.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>

extern "C" {
#include <jpeglib.h>
}

namespace {

// libjpeg reports failures through longjmp; nothing with a destructor lives across it.
struct ErrorManager {
    // Must stay the first member: libjpeg only holds a pointer to base, and OnError casts it back
    // to the whole ErrorManager.
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg does not expect error_exit to return, and its default would end the process. The text is
// formatted before the jump, while the error details are still at hand.
void OnError(j_common_ptr info) {
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// Keeps libjpeg's warnings and trace messages off stderr.
void OnMessage(j_common_ptr, int) {}

// Writes into a growing vector.
struct Destination {
    // Must stay first, because the callbacks cast info->dest back to Destination.
    jpeg_destination_mgr base;
    std::vector<uint8_t>* output;
    size_t used;
};

// Called from jpeg_start_compress. The vector must not be empty, since EmptyOutput grows it by
// doubling; Prepare sees to that.
void InitDestination(j_compress_ptr info) {
    auto* d = reinterpret_cast<Destination*>(info->dest);
    d->used = 0;
    d->base.next_output_byte = d->output->data();
    d->base.free_in_buffer = d->output->size();
}

// Called when the buffer is full: 4096 bytes become 8192 and writing goes on at offset 4096. The
// resize may move the vector, so the write pointer is taken afresh from data(). The old half keeps
// the bytes already written.
boolean EmptyOutput(j_compress_ptr info) {
    auto* d = reinterpret_cast<Destination*>(info->dest);
    const size_t old = d->output->size();
    d->output->resize(old * 2);
    d->base.next_output_byte = d->output->data() + old;
    d->base.free_in_buffer = d->output->size() - old;
    return TRUE;
}

void TermDestination(j_compress_ptr info) {
    auto* d = reinterpret_cast<Destination*>(info->dest);
    // With 8192 bytes in the vector and 3000 still free, the stream is 5192 bytes long.
    d->used = d->output->size() - d->base.free_in_buffer;
}

struct Job {
    int mode;
    int width;
    int height;
    int quality;
    const uint8_t* planes[3];
    int strides[3];
    std::vector<uint8_t>* output;
    size_t length;
    char stage[8];
    char message[JMSG_LENGTH_MAX];
};

// 0 on success; otherwise the failing stage number (2 parameters, 3 header, 4 data).
int Encode(Job& job) {
    jpeg_compress_struct info;
    ErrorManager errors;
    Destination destination;
    // Changed after setjmp and read after longjmp; without volatile its value would be
    // indeterminate there.
    volatile int stage = 2;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = OnError;
    errors.base.emit_message = OnMessage;
    if (setjmp(errors.jump)) {
        std::memcpy(job.message, errors.message, sizeof(job.message));
        jpeg_destroy_compress(&info);
        return stage;
    }
    jpeg_create_compress(&info);
    destination.base.init_destination = InitDestination;
    destination.base.empty_output_buffer = EmptyOutput;
    destination.base.term_destination = TermDestination;
    destination.output = job.output;
    destination.used = 0;
    info.dest = &destination.base;
    info.image_width = static_cast<JDIMENSION>(job.width);
    info.image_height = static_cast<JDIMENSION>(job.height);
    const bool grey = job.mode == 0;
    info.input_components = grey ? 1 : 3;
    info.in_color_space = grey ? JCS_GRAYSCALE : JCS_YCbCr;
    // Needs the component count and colour space set above, and resets the other parameters, so
    // every setting of our own has to follow it.
    jpeg_set_defaults(&info);
    // TRUE limits the quantiser values to 255, which baseline decoders require.
    jpeg_set_quality(&info, job.quality, TRUE);
    info.restart_interval = 0;
    info.optimize_coding = FALSE;
    if (!grey) {
        // The planes are already subsampled YCbCr, so libjpeg's colour conversion and downsampling
        // are bypassed. The 2 x 2 luma factors against 1 x 1 chroma describe 4:2:0 and fix the 16
        // and 8 rows handed over per call.
        info.raw_data_in = TRUE;
        info.comp_info[0].h_samp_factor = 2;
        info.comp_info[0].v_samp_factor = 2;
        for (int c = 1; c < 3; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    }
    stage = 3;
    jpeg_start_compress(&info, TRUE);
    stage = 4;
    if (grey) {
        while (info.next_scanline < info.image_height) {
            JSAMPROW row = const_cast<JSAMPROW>(job.planes[0] + static_cast<size_t>(info.next_scanline) * job.strides[0]);
            jpeg_write_scanlines(&info, &row, 1);
        }
    } else {
        // 16 luma and 8 chroma rows per call; rows below the picture repeat its last row.
        JSAMPROW rows[3][16];
        JSAMPARRAY planes[3] = {rows[0], rows[1], rows[2]};
        const int chromaHeight = job.height / 2 > 0 ? job.height / 2 : 1;
        while (info.next_scanline < info.image_height) {
            const int top = static_cast<int>(info.next_scanline);
            // For height 1080 the last pass starts at 1072: rows 1072 to 1079 are real and the
            // other eight point at row 1079. Chroma has 540 rows, so 536 to 539 are real and four
            // repeat row 539.
            for (int i = 0; i < 16; ++i) {
                const int y = top + i < job.height ? top + i : job.height - 1;
                rows[0][i] = const_cast<JSAMPROW>(job.planes[0] + static_cast<size_t>(y) * job.strides[0]);
            }
            for (int c = 1; c < 3; ++c)
                for (int i = 0; i < 8; ++i) {
                    const int y = top / 2 + i < chromaHeight ? top / 2 + i : chromaHeight - 1;
                    rows[c][i] = const_cast<JSAMPROW>(job.planes[c] + static_cast<size_t>(y) * job.strides[c]);
                }
            jpeg_write_raw_data(&info, planes, 16);
        }
    }
    jpeg_finish_compress(&info);
    // Valid only after jpeg_finish_compress, which flushes the last bytes and calls
    // TermDestination.
    job.length = destination.used;
    jpeg_destroy_compress(&info);
    return 0;
}

}  // namespace

// Does nothing while mode and size stay the same. The output vector is only ever enlarged, so
// space gained in EmptyOutput also serves later pictures.
void JpegCompressorIpp::Prepare(int mode, int width, int height) {
    if (mode == m_nMode && width == m_nWidth && height == m_nHeight) return;
    m_nMode = mode;
    m_nWidth = width;
    m_nHeight = height;
    m_luma.clear();
    m_chroma[0].clear();
    m_chroma[1].clear();
    const size_t area = static_cast<size_t>(width) * height;
    const size_t wanted = mode == 0 ? area : area * 3;
    if (m_output.size() < wanted) {
        try {
            // Small pictures start with 4096 bytes, because JPEG headers alone can outweigh the
            // samples: 16 x 16 grey would otherwise get 256.
            m_output.resize(wanted < 1024 ? 4096 : wanted);
        } catch (const std::bad_alloc&) {
            throw std::logic_error("Can't allocate bytes of memory");
        }
    }
}

int JpegCompressorIpp::Compress(int mode, const uint8_t* picture, uint8_t* destination, int capacity, int width,
                                int height, int quality) {
    if (!picture || !destination || capacity <= 0) return 0;
    if (width <= 0 || height <= 0) throw std::logic_error("Error when encoding JPEG data1");
    Prepare(mode, width, height);
    Job job{};
    job.mode = mode;
    job.width = width;
    job.height = height;
    job.quality = ClampQuality(quality);
    job.output = &m_output;
    const size_t area = static_cast<size_t>(width) * height;
    const int cw = width / 2;
    job.planes[0] = picture;
    job.strides[0] = width;
    if (mode != 0) {
        // The chroma planes at (width / 2) x (height / 2), nearest neighbour: 4:2:2 pictures
        // give every second row. libjpeg reads whole 8-sample blocks, so rows whose width is
        // not a whole number of blocks are read from padded copies.
        const uint8_t* cb = picture + area;
        const uint8_t* cr = mode == 1 ? picture + area + area / 4 : picture + area + area / 2;
        // Doubling the step skips every second chroma row of a 4:2:2 picture. At width 640 the
        // step is 320 for 4:2:0 and 640 for 4:2:2, while 320 samples are used from each row.
        const int rowStep = mode == 1 ? cw : 2 * cw;
        job.planes[1] = cb;
        job.planes[2] = cr;
        job.strides[1] = job.strides[2] = rowStep;
        // Width 1920 is 120 whole 16-sample blocks and is read in place. Width 360 is copied into
        // luma rows of 368 and chroma rows of 184.
        if (width % 16 != 0 || cw == 0) {
            const int paddedLuma = (width + 15) / 16 * 16;
            const int paddedChroma = paddedLuma / 2;
            const int chromaRows = height / 2 > 0 ? height / 2 : 1;
            m_luma.resize(static_cast<size_t>(paddedLuma) * height);
            for (int y = 0; y < height; ++y) {
                uint8_t* row = m_luma.data() + static_cast<size_t>(y) * paddedLuma;
                std::memcpy(row, picture + static_cast<size_t>(y) * width, static_cast<size_t>(width));
                // Repeating the last sample avoids an artificial edge inside the final block,
                // which would cost bits and show as ringing.
                std::memset(row + width, row[width - 1], static_cast<size_t>(paddedLuma - width));
            }
            job.planes[0] = m_luma.data();
            job.strides[0] = paddedLuma;
            const uint8_t* sources[2] = {cb, cr};
            for (int c = 0; c < 2; ++c) {
                // 0x80 is neutral chroma. It remains where the loop below copies nothing, as for a
                // picture one pixel wide or high.
                m_chroma[c].assign(static_cast<size_t>(paddedChroma) * chromaRows, 0x80);
                for (int y = 0; y < chromaRows && cw > 0 && y < height / 2; ++y) {
                    uint8_t* row = m_chroma[c].data() + static_cast<size_t>(y) * paddedChroma;
                    std::memcpy(row, sources[c] + static_cast<size_t>(y) * rowStep, static_cast<size_t>(cw));
                    std::memset(row + cw, row[cw - 1], static_cast<size_t>(paddedChroma - cw));
                }
                job.planes[c + 1] = m_chroma[c].data();
                job.strides[c + 1] = paddedChroma;
            }
        }
    }
    const int failed = Encode(job);
    if (failed != 0) {
        char text[JMSG_LENGTH_MAX + 96];
        std::snprintf(text, sizeof(text), "Error when encoding JPEG data%d - %s %d,%d,%d,%d\n", failed, job.message, mode,
                      width, height, quality);
        throw std::logic_error(text);
    }
    // The stream is complete in m_output before it is measured, so the destination is untouched
    // when it is too long.
    if (job.length > static_cast<size_t>(capacity)) throw std::logic_error("Error when encoding JPEG data2");
    std::memcpy(destination, m_output.data(), job.length);
    return static_cast<int>(job.length);
}
