#pragma once
// Copying a file's bytes from one descriptor to another, in the kernel where the file systems
// allow it, and putting a finished copy in place of an older file.
#include <string>

#include "platform/files/file_io.h"

namespace linuxhost {

// Copies from the file position of `in` to its end, writing at the file position of `out`;
// copy_file_range first, read and write when the file systems refuse it. `bytes` tells how much
// got in, `error` the errno of the failure that stopped it (0 when none did).
Transferred CopyToEnd(int in, int out);

// Tests force the read-and-write road, which other file systems take.
void SetKernelCopyForTest(bool allowed);

// Renames `from` over `to` (replacing it in one step) and syncs the folder, so the new name
// survives a crash. The caller has synced the file. False with `error` (errno) set.
bool RenameReplacing(const std::string& from, const std::string& to, int& error);

}  // namespace linuxhost
