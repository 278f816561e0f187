#pragma once
// Mounting an archive for one verb of the tool.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class FileSystem;

// Mounts SOURCE ("DIR" or "DIR/vol1|DIR/vol2") synchronously at the given write level (a negative
// level keeps the engine's default). Null, with a line on stderr, when the archive did not mount.
std::shared_ptr<FileSystem> MountForTool(const std::string& source, int32_t writeLevel, bool noVideoSubfolder);

// False, with "PROGRAM: SOURCE 'X' does not exist" on stderr, when a folder of SOURCE is missing.
bool SourceExists(std::string_view program, const std::vector<std::string>& parts);
