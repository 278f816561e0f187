#pragma once
// Routes OpenSSL's memory to the private heap of the process globals library, so that whatever
// module runs OpenSSL code, its blocks live in one place. OpenSSL's per-thread state needs no hook
// here: its thread-local keys already run OpenSSL's thread-stop clean-up when a thread ends.
#include <cstdint>

namespace halvikmisc {

// Installs the memory functions (CRYPTO_set_mem_functions). Must run before OpenSSL's first
// allocation; true when OpenSSL accepted them or they were installed before.
bool InstallOpenSslMemoryHooks();
bool OpenSslMemoryHooksInstalled();
// Blocks OpenSSL took from the private heap and has not given back (diagnostics and tests).
int64_t OpenSslLiveBlocks();

}  // namespace halvikmisc
