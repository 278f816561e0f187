#pragma once
// Whether a folder may be written at all: its file system is mounted read-write and the caller
// has write permission on the folder.
#include <string>

namespace linuxhost {

bool IsFolderWritable(const std::string& path);

// The name of the kernel's pseudo file system that holds the path ("proc", "sysfs", ...), where
// files are views of the kernel and never data; empty for any other file system or on failure.
std::string PseudoFileSystemName(const std::string& path);

}  // namespace linuxhost
