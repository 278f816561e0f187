#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace pg {

// One live key. A number is reused after its key is deleted, so thread values remember the key
// they were set under and are ignored once that key is gone: a reused number never hands an old
// key's value, or its cleanup, to the new key.
struct KeySlot {
    uint32_t m_nNumber = 0;
    std::function<void(void*)> m_cleanup;
    std::atomic<bool> m_bLive{true};
};

// Process-wide key numbers, keyed by the address of the caller's key variable.
class KeyRegistry {
public:
    static constexpr uint32_t kExhausted = 0xFFFFFFFFu;

    explicit KeyRegistry(uint32_t counter = 0) : m_nCounter(counter) {}
    KeyRegistry(const KeyRegistry&) = delete;
    KeyRegistry& operator=(const KeyRegistry&) = delete;

    // Throws OutOfRangeKeyException when no number is left.
    uint32_t Create(const uint32_t* variable, std::function<void(void*)> cleanup);
    void Delete(const uint32_t* variable);
    // The live key of the number, or null.
    std::shared_ptr<KeySlot> Find(uint32_t number);
    // The cleanup to run for a value set under the slot, empty when the key is gone or has none.
    std::function<void(void*)> CleanupOf(const KeySlot& slot);

private:
    std::mutex m_mutex;
    uint32_t m_nCounter;
    std::deque<uint32_t> m_freeNumbers;  // taken from and put at the back
    std::map<const uint32_t*, std::shared_ptr<KeySlot>> m_keyOfVariable;
    std::map<uint32_t, std::shared_ptr<KeySlot>> m_keyOfNumber;
};

// The process's key registry, built on first use.
KeyRegistry& Keys();

// The calling thread's values, by key number.
class ThreadValues {
public:
    explicit ThreadValues(KeyRegistry& keys) : m_keys(keys) {}
    ~ThreadValues();  // runs the cleanups still due
    ThreadValues(const ThreadValues&) = delete;
    ThreadValues& operator=(const ThreadValues&) = delete;

    // Runs the cleanups of live keys in increasing number order; a cleanup may still use the values.
    void RunCleanups();
    void* Get(uint32_t number);
    void Set(uint32_t number, void* value);
    void Erase(uint32_t number);

private:
    struct Value {
        void* m_pValue = nullptr;
        std::shared_ptr<KeySlot> m_pSlot;  // null: set under a number that had no key
    };
    bool IsCurrent(const Value& value, uint32_t number);

    KeyRegistry& m_keys;
    std::map<uint32_t, Value> m_values;
};

}  // namespace pg
