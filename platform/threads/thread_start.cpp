/*
 * Hands a procedure and its argument to a new thread in a small heap block, which that thread
 * copies and frees before running the procedure on its own signal stack.
 */
#include "platform/threads/thread_start.h"

#include <cerrno>
#include <new>

namespace linuxhost {
namespace {

struct PthreadStart {
    void* (*procedure)(void*);
    void* argument;
};

void* RunWithSignalStack(void* start) {
    const PthreadStart what = *static_cast<PthreadStart*>(start);
    delete static_cast<PthreadStart*>(start);
    const AlternateSignalStack signalStack;
    return what.procedure(what.argument);
}

}  // namespace

int StartPthread(pthread_t* thread, const pthread_attr_t* attributes, void* (*procedure)(void*), void* argument) {
    auto* start = new (std::nothrow) PthreadStart{procedure, argument};
    if (!start) return EAGAIN;
    const int result = ::pthread_create(thread, attributes, &RunWithSignalStack, start);
    // No thread took the block over; after a success it belongs to the new thread.
    if (result != 0) delete start;
    return result;
}

}  // namespace linuxhost
