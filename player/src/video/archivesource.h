#pragma once
// The player's source of one archive channel: the channel's frames, decoded ahead.
#include <memory>
#include <string>

#include "player/src/video/ivideosource.h"

namespace Storage {
class ISentaraFileSystem;
}

namespace filters {

// The channel source inside a decode-ahead source as deep as the FrameBufferForDecode setting.
// Throws ChannelSourceError when the file system gives no reader for the channel.
std::shared_ptr<IVideoSource> CreateArchiveSource(const std::shared_ptr<Storage::ISentaraFileSystem>& fileSystem,
                                                  const std::wstring& id);

}  // namespace filters
