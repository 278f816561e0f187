#pragma once
// A signal with many slots: slots are called in connection order on the firing thread. The
// signal's lock guards only its slot list, so a slot may connect or disconnect others.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace Halvik_FS {

template <class... Args>
class Signal {
public:
    using Slot = std::function<void(Args...)>;

    uint64_t Connect(Slot slot) {
        std::lock_guard lock(m_lock);
        const uint64_t id = ++m_nextId;
        m_slots.emplace(id, std::move(slot));
        return id;
    }
    void Disconnect(uint64_t id) {
        std::lock_guard lock(m_lock);
        m_slots.erase(id);
    }
    void DisconnectAll() {
        std::lock_guard lock(m_lock);
        m_slots.clear();
    }
    void operator()(Args... args) const {
        std::map<uint64_t, Slot> copy;
        {
            std::lock_guard lock(m_lock);
            copy = m_slots;
        }
        for (auto& [id, slot] : copy) slot(args...);
    }

private:
    mutable std::mutex m_lock;
    uint64_t m_nextId = 0;
    std::map<uint64_t, Slot> m_slots;
};

}  // namespace Halvik_FS
