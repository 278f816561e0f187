#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "processglobals/external_singletones.h"

namespace pg {

// Named objects shared by every module of the process.
class SingletonRegistry {
public:
    SingletonRegistry() = default;
    ~SingletonRegistry();
    SingletonRegistry(const SingletonRegistry&) = delete;
    SingletonRegistry& operator=(const SingletonRegistry&) = delete;

    std::shared_ptr<ExternalSingletones::ISingletone> Get(const std::string& name,
                                                          ExternalSingletones::SingletoneFactory& factory,
                                                          std::shared_ptr<ExternalSingletones::IOnFreeListener>* listener);
    void Close();

private:
    // An entry is shared with the thread that builds it, so closing the registry never frees an
    // entry that a factory is still filling.
    struct Entry {
        std::shared_ptr<ExternalSingletones::ISingletone> m_pObject;
        bool m_bBuilding = true;
    };
    using EntryMap = std::unordered_map<std::string, std::shared_ptr<Entry>>;
    using ListenerSet = std::map<ExternalSingletones::IOnFreeListener*,
                                 std::shared_ptr<ExternalSingletones::IOnFreeListener>>;

    std::shared_ptr<ExternalSingletones::ISingletone> Build(std::unique_lock<std::mutex>& lock, const std::string& name,
                                                            const std::shared_ptr<Entry>& entry,
                                                            ExternalSingletones::SingletoneFactory& factory);

    std::mutex m_mutex;
    std::condition_variable m_created;
    ListenerSet m_listeners;
    EntryMap m_singletons;
    bool m_bClosed = false;
};

}  // namespace pg
