// Defaults for the sanitizers in every test binary; ASAN_OPTIONS from the environment still wins.
//
// intercept_tls_get_addr=0: the leak checker's record of dynamically loaded libraries' TLS blocks
// is filled by guesswork from __tls_get_addr, and after the codec host has been loaded and
// unloaded many times it can hold a bogus block that crashes the checker at exit, after every test
// passed. Dynamic TLS is then not scanned for leak roots; static TLS still is.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
