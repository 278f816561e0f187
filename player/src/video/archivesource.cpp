/*
 * Puts the channel reader inside the decode-ahead queue, so a caller holding one IVideoSource gets
 * frames that are already decoded.
 */
#include "player/src/video/archivesource.h"

#include "player/src/settings/applicationsettings.h"
#include "player/src/video/decompressedvideosource.h"
#include "player/src/video/filesystemsource.h"

namespace filters {

std::shared_ptr<IVideoSource> CreateArchiveSource(const std::shared_ptr<Storage::ISentaraFileSystem>& fileSystem,
                                                  const std::wstring& id) {
    auto channel = std::make_shared<FileSystemSource>(fileSystem, id);
    // Read once per call: a later change of the setting reaches only sources created after it.
    const int32_t depth = QApplicationSettings::instance().CurrentProfile().FrameBufferForDecode;
    return std::make_shared<DecompressedVideoSource>(std::move(channel), depth);
}

}  // namespace filters
