/*
 * Chooses the metadata reader for an opened container by its demuxer name, and gives the general
 * reader its lookup from stream titles to stream indexes.
 */
#include "player/src/video/meta/filemetadata.h"

#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

#include "player/src/video/dictvalue.h"
#include "player/src/video/meta/mp4metadata.h"

namespace metadata::parser {

std::map<std::string, int32_t> DefaultFFmpegMetadata::Titles() const {
    std::map<std::string, int32_t> titles;
    if (!m_pContext) return titles;
    for (unsigned i = 0; i < m_pContext->nb_streams; ++i) {
        const AVStream* stream = m_pContext->streams[i];
        if (!stream) continue;
        const std::string title = utils::GetDictValue(stream->metadata, "title");
        // Streams without a title are left out. emplace keeps the first entry, so if streams 0 and
        // 2 share a title, it maps to 0.
        if (!title.empty()) titles.emplace(title, static_cast<int32_t>(i));
    }
    return titles;
}

std::shared_ptr<IFileMetadata> CreateFileMetadata(AVFormatContext* context) {
    if (!context) return nullptr;
    // The MP4 demuxer's name is the list "mov,mp4,m4a,3gp,3g2,mj2".
    if (context->iformat && context->iformat->name && std::strstr(context->iformat->name, "mp4"))
        return std::make_shared<Mp4Metadata>(context->url ? context->url : "");
    return std::make_shared<DefaultFFmpegMetadata>(context);
}

}  // namespace metadata::parser
