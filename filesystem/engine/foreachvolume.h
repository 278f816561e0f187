#pragma once
// What loading and maintenance both do over the set of volumes (index -> path).
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <boost/algorithm/string/join.hpp>

#include "platform/crash/signal_stack.h"
#include "platform/threads/thread_start.h"

namespace Halvik_FS {

// The volume paths in index order, ';'-separated, for log lines.
inline std::string JoinPaths(const std::map<uint8_t, std::string>& paths) {
    std::vector<std::string> list;
    for (const auto& [index, path] : paths) list.push_back(path);
    return boost::algorithm::join(list, ";");
}

// Runs body(index, path) per volume: on the calling thread for a single volume, one thread each
// for more, all joined before returning.
template <class Body>
void ForEachVolume(const std::map<uint8_t, std::string>& volumes, Body body) {
    if (volumes.size() == 1) {
        body(volumes.begin()->first, volumes.begin()->second);
        return;
    }
    std::vector<std::thread> threads;
    for (const auto& [index, path] : volumes)
        threads.push_back(linuxhost::StartThread([&body, index = index, path = path] {
            const linuxhost::AlternateSignalStack signalStack;
            body(index, path);
        }));
    for (std::thread& thread : threads) thread.join();
}

}  // namespace Halvik_FS
