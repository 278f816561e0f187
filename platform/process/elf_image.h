#pragma once
// A look at a shared library's ELF headers before the loader maps it: the loader trusts the
// headers and touches pages that a cut-short file does not have (SIGBUS inside dlopen).
#include <string>

namespace linuxhost {

// True when `path` is an ELF file of this machine's class whose header, program headers and
// segments all lie inside the file; otherwise false with the reason in `reason`.
bool ElfImageFitsFile(const std::string& path, std::string& reason);

}  // namespace linuxhost
