#pragma once
// Moves a file without ever replacing one that already exists at the destination.
#include <string>

namespace linuxhost {

enum class NoReplaceMethod {
    Auto,          // renameat2(RENAME_NOREPLACE), falling back as the file system requires
    LinkUnlink,    // link the new name, then unlink the old one
    CheckThenMove  // existence test right before rename (file systems without hard links)
};

// False with `error` (errno) set; EEXIST when the destination exists. The source is then left
// where it was.
bool RenameNoReplace(const std::string& from, const std::string& to, int& error);

// Tests force the fallbacks that only some file systems need.
void SetNoReplaceMethodForTest(NoReplaceMethod method);

}  // namespace linuxhost
