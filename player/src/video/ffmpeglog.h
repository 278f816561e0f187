#pragma once
// FFmpeg's own messages go to the main log instead of the terminal: a window-less run keeps its
// standard error for its one result line.

namespace utils {

// Installs the forwarding once per process; safe to call from any thread.
void RouteFFmpegLog();

}  // namespace utils
