#pragma once
// Every thread the project starts, whatever kind of thread object holds it (std::thread,
// boost::thread, a raw pthread), starts through here, so its body runs with an alternate signal
// stack of its own: a thread that overflows its stack still leaves a crash report. The kernel
// keeps that setting per thread, so only the thread itself can make it.
#include <pthread.h>

#include <functional>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/crash/signal_stack.h"

namespace linuxhost {

// The thread body `body`, run with its alternate signal stack for as long as it runs. Hand the
// result to any thread object: boost::thread(WithSignalStack([this] { Run(); })).
template <class Body>
auto WithSignalStack(Body&& body) {
    return [body = std::decay_t<Body>(std::forward<Body>(body))](auto&&... arguments) mutable -> decltype(auto) {
        const AlternateSignalStack signalStack;
        return std::invoke(body, std::forward<decltype(arguments)>(arguments)...);
    };
}

// std::thread(body, arguments...) with the body run as above.
template <class Body, class... Arguments>
std::thread StartThread(Body&& body, Arguments&&... arguments) {
    return std::thread(WithSignalStack(std::forward<Body>(body)), std::forward<Arguments>(arguments)...);
}

// pthread_create with procedure(argument) run as above. The system's error number (0 when it
// runs); on failure the procedure never runs and the argument stays the caller's.
int StartPthread(pthread_t* thread, const pthread_attr_t* attributes, void* (*procedure)(void*), void* argument);

}  // namespace linuxhost
