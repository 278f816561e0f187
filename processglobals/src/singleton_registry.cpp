#include "singleton_registry.h"

#include <utility>

#include "library_globals.h"

namespace pg {

using ExternalSingletones::IOnFreeListener;
using ExternalSingletones::ISingletone;
using ExternalSingletones::SingletoneFactory;

SingletonRegistry::~SingletonRegistry()
{
    // Unloading without OnExit: objects and listeners are released, no listener is told. They are
    // taken out first so that a destructor calling back into the registry finds it empty.
    EntryMap singletons;
    ListenerSet listeners;
    {
        std::lock_guard lock(m_mutex);
        m_bClosed = true;
        singletons.swap(m_singletons);
        listeners.swap(m_listeners);
    }
    m_created.notify_all();
    singletons.clear();
    listeners.clear();
}

std::shared_ptr<ISingletone> SingletonRegistry::Get(const std::string& name, SingletoneFactory& factory,
                                                    std::shared_ptr<IOnFreeListener>* listener)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_bClosed)
            return {};
        if (listener && *listener) {
            IOnFreeListener* key = listener->get();
            m_listeners.emplace(key, std::move(*listener));
            listener = nullptr;
        }
        auto [it, inserted] = m_singletons.try_emplace(name);
        if (inserted) {
            auto entry = std::make_shared<Entry>();
            it->second = entry;
            return Build(lock, name, entry, factory);
        }
        std::shared_ptr<Entry> entry = it->second;
        if (!entry->m_bBuilding)
            return entry->m_pObject;
        // Another thread builds this name. When its factory fails the name is freed again and this
        // request builds it with its own factory.
        m_created.wait(lock, [&] { return m_bClosed || !entry->m_bBuilding; });
    }
}

std::shared_ptr<ISingletone> SingletonRegistry::Build(std::unique_lock<std::mutex>& lock, const std::string& name,
                                                      const std::shared_ptr<Entry>& entry, SingletoneFactory& factory)
{
    std::shared_ptr<ISingletone> object;
    auto forget = [&] {
        auto it = m_singletons.find(name);
        if (it != m_singletons.end() && it->second == entry)
            m_singletons.erase(it);
        entry->m_bBuilding = false;
    };
    lock.unlock();
    try {
        if (factory)
            object = factory();
    } catch (...) {
        lock.lock();
        forget();
        lock.unlock();
        m_created.notify_all();
        throw;
    }
    lock.lock();
    if (m_bClosed || !object) {
        // A closed registry keeps nothing; an empty result leaves the name free for a later try.
        forget();
        lock.unlock();
        m_created.notify_all();
        if (!object)
            return {};
        object.reset();  // released outside the lock: its destructor may call the registry
        return {};
    }
    entry->m_pObject = object;
    entry->m_bBuilding = false;
    lock.unlock();
    m_created.notify_all();
    return object;
}

void SingletonRegistry::Close()
{
    g_exitFlag.store(true);
    EntryMap singletons;
    ListenerSet listeners;
    {
        std::lock_guard lock(m_mutex);
        if (!m_bClosed) {
            m_bClosed = true;
            singletons.swap(m_singletons);
            listeners.swap(m_listeners);
        }
    }
    m_created.notify_all();
    // If a listener throws, the locals below still release everything on the way out.
    for (auto& [address, listener] : listeners) {
        std::shared_ptr<IOnFreeListener> keep = listener;
        keep->OnFree();
    }
    singletons.clear();
    listeners.clear();
}

}  // namespace pg

namespace ExternalSingletones {

ISingletone::ISingletone() = default;
ISingletone::ISingletone(const ISingletone&) = default;
ISingletone& ISingletone::operator=(const ISingletone&) = default;
ISingletone::~ISingletone() = default;

IOnFreeListener::IOnFreeListener() = default;
IOnFreeListener::IOnFreeListener(const IOnFreeListener&) = default;
IOnFreeListener& IOnFreeListener::operator=(const IOnFreeListener&) = default;
IOnFreeListener::~IOnFreeListener() = default;

IOnFreeListenerV2::IOnFreeListenerV2() = default;
IOnFreeListenerV2::IOnFreeListenerV2(const IOnFreeListenerV2&) = default;
IOnFreeListenerV2& IOnFreeListenerV2::operator=(const IOnFreeListenerV2&) = default;
IOnFreeListenerV2::~IOnFreeListenerV2() = default;

std::shared_ptr<ISingletone> GetSingletone(const std::string& name, SingletoneFactory factory)
{
    return pg::Registry().Get(name, factory, nullptr);
}

std::shared_ptr<ISingletone> GetSingletone2(const std::string& name, SingletoneFactory factory,
                                            std::shared_ptr<IOnFreeListener> listener)
{
    return pg::Registry().Get(name, factory, &listener);
}

void OnExit()
{
    pg::Registry().Close();
}

}  // namespace ExternalSingletones
