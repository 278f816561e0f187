#pragma once
// The executable of the process that started this one.
#include <string>

namespace linuxhost {

// Full path of the parent process's executable (/proc/<ppid>/exe), UTF-8; empty when the parent
// is gone or its executable cannot be read.
std::string ParentProcessExecutable();

}  // namespace linuxhost
