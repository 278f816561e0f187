#pragma once
// Handles on processes and on loaded modules.
#include <cstdint>
#include <string>

namespace linuxhost {

// A descriptor that refers to the process (pidfd, close-on-exec), or -1; accessDenied tells
// whether the system refused access.
int OpenProcessDescriptor(uint32_t processId, bool* accessDenied);

// Path of the loaded module that holds the address; null: the program itself. Empty on failure.
std::string ModulePathOf(const void* address);

// The file name the loader knows the module holding the address by (as it was opened, links not
// resolved); empty when no loaded module holds it.
std::string ModuleFileNameOf(const void* address);

// The start of the named symbol that holds the address, or null when the address lies in no
// symbol the loaded modules name.
const void* SymbolStartOf(const void* address);

}  // namespace linuxhost
