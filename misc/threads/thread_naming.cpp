/*
 * Hands the id and name unchanged to the platform layer.
 */
#include "misc/threads/thread_naming.h"

#include "platform/thread_names.h"

void SetThreadName(uint32_t threadId, const char* name) { linuxhost::NameThread(threadId, name); }
