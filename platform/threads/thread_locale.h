#pragma once
// Locale settings of one thread, leaving the process-wide locale as it is.

namespace linuxhost {

// Character types of UTF-8 (the ANSI code page here) for the calling thread only; false when the
// C library has no UTF-8 locale (the thread keeps the process locale).
bool UseUtf8CharacterTypesOnThisThread();

}  // namespace linuxhost
