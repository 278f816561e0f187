/*
 * Starts detached pthreads with a chosen stack size; each setup step runs only if the previous one
 * succeeded, and the first error number is returned.
 */
#include "platform/threads/native_thread.h"

#include <limits.h>
#include <pthread.h>

#include <algorithm>

#include "platform/threads/thread_start.h"

namespace linuxhost {

std::size_t MinimumThreadStackSize() { return PTHREAD_STACK_MIN; }

int StartDetachedThread(std::size_t stackSize, ThreadProcedure procedure, void* argument) {
    pthread_attr_t attributes;
    int result = ::pthread_attr_init(&attributes);
    if (result != 0) return result;
    // A size below the minimum would be refused with EINVAL.
    result = ::pthread_attr_setstacksize(&attributes, std::max(stackSize, MinimumThreadStackSize()));
    if (result == 0) result = ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (result == 0) result = StartPthread(&thread, &attributes, procedure, argument);
    ::pthread_attr_destroy(&attributes);
    return result;
}

}  // namespace linuxhost
