#pragma once
// Whether a folder may be written at all: its file system is mounted read-write and the caller
// has write permission on the folder.
#include <string>

namespace linuxhost {

bool IsFolderWritable(const std::string& path);

}  // namespace linuxhost
