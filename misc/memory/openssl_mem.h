#pragma once
// Routes OpenSSL's memory to the private heap of the process globals library, so that whatever
// module runs OpenSSL code, its blocks live in one place. Its thread-local keys stay OpenSSL's own:
// OpenSSL 3.0 has no hook to hand them to the process globals' shared keys (CRYPTO_THREAD_init_local
// and its three neighbours are plain pthread keys), and those keys already run OpenSSL's
// thread-stop clean-up when a thread ends.
#include <cstdint>

namespace halvikmisc {

// Installs the memory functions (CRYPTO_set_mem_functions). Must run before OpenSSL's first
// allocation; true when OpenSSL accepted them or they were installed before.
bool InstallOpenSslMemoryHooks();
bool OpenSslMemoryHooksInstalled();
// Blocks OpenSSL took from the private heap and has not given back (diagnostics and tests).
int64_t OpenSslLiveBlocks();

}  // namespace halvikmisc
