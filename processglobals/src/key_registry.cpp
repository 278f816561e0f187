/*
 * Hands out process-wide key numbers and keeps each thread's values under them. KeyRegistry finds
 * one shared KeySlot by variable address or by number; ThreadValues remembers the slot a value was
 * set under. Deleting a key clears the slot's live flag, which voids the values left in other
 * threads without touching them.
 */
#include "key_registry.h"

#include <utility>

#include "processglobals/out_of_range_key_exception.h"

namespace pg {

uint32_t KeyRegistry::Create(const uint32_t* variable, std::function<void(void*)> cleanup)
{
    std::lock_guard lock(m_mutex);
    // A second call for the same variable returns its number and ignores the new cleanup.
    if (auto it = m_keyOfVariable.find(variable); it != m_keyOfVariable.end())
        return it->second->m_nNumber;
    // Freed numbers go first, the latest freed before the others. With the default counter of 0,
    // fresh ones run from 1 to 0xFFFFFFFE.
    uint32_t number;
    if (!m_freeNumbers.empty()) {
        number = m_freeNumbers.back();
        m_freeNumbers.pop_back();
    } else {
        if (m_nCounter + 1 == kExhausted) {
            m_nCounter = kExhausted - 1;
            throw OutOfRangeKeyException();
        }
        number = ++m_nCounter;
    }
    auto slot = std::make_shared<KeySlot>();
    slot->m_nNumber = number;
    slot->m_cleanup = std::move(cleanup);
    m_keyOfVariable.emplace(variable, slot);
    m_keyOfNumber.emplace(number, std::move(slot));
    return number;
}

void KeyRegistry::Delete(const uint32_t* variable)
{
    std::lock_guard lock(m_mutex);
    auto it = m_keyOfVariable.find(variable);
    if (it == m_keyOfVariable.end())
        return;
    it->second->m_bLive.store(false);
    m_keyOfNumber.erase(it->second->m_nNumber);
    m_freeNumbers.push_back(it->second->m_nNumber);
    m_keyOfVariable.erase(it);
}

std::shared_ptr<KeySlot> KeyRegistry::Find(uint32_t number)
{
    std::lock_guard lock(m_mutex);
    auto it = m_keyOfNumber.find(number);
    return it == m_keyOfNumber.end() ? nullptr : it->second;
}

std::function<void(void*)> KeyRegistry::CleanupOf(const KeySlot& slot)
{
    std::lock_guard lock(m_mutex);
    // Returns a copy, so the caller runs the cleanup without the lock and the cleanup may itself
    // create or delete keys.
    return slot.m_bLive.load() ? slot.m_cleanup : std::function<void(void*)>();
}

KeyRegistry& Keys()
{
    static KeyRegistry keys;
    return keys;
}

ThreadValues::~ThreadValues()
{
    RunCleanups();
}

void ThreadValues::RunCleanups()
{
    // One entry at a time, lowest number first, so a cleanup still sees the thread's other values
    // (and may set or clear them). The bound stops a cleanup that keeps setting values.
    for (int rounds = 0; !m_values.empty() && rounds < 100000; ++rounds) {
        auto it = m_values.begin();
        Value value = std::move(it->second);
        // Erased before its cleanup runs, so the cleanup finds no value under this number and may
        // change the map freely.
        m_values.erase(it);
        if (!value.m_pSlot)
            continue;
        if (auto cleanup = m_keys.CleanupOf(*value.m_pSlot))
            cleanup(value.m_pValue);
    }
}

bool ThreadValues::IsCurrent(const Value& value, uint32_t number)
{
    if (value.m_pSlot)
        return value.m_pSlot->m_bLive.load(std::memory_order_acquire);
    // Set before the number had a key: it stays this thread's value until a key takes the number.
    return m_keys.Find(number) == nullptr;
}

void* ThreadValues::Get(uint32_t number)
{
    auto it = m_values.find(number);
    if (it == m_values.end())
        return nullptr;
    // If key 5 is deleted and a new key takes 5, the old slot is dead: the leftover is erased and
    // null returned.
    if (!IsCurrent(it->second, number)) {
        m_values.erase(it);
        return nullptr;
    }
    return it->second.m_pValue;
}

void ThreadValues::Set(uint32_t number, void* value)
{
    auto it = m_values.find(number);
    // A live slot is kept without taking the registry lock. Otherwise the value is bound to the
    // key that holds the number now, if there is one.
    if (it != m_values.end() && it->second.m_pSlot && it->second.m_pSlot->m_bLive.load(std::memory_order_acquire)) {
        it->second.m_pValue = value;
        return;
    }
    m_values[number] = Value{value, m_keys.Find(number)};
}

void ThreadValues::Erase(uint32_t number)
{
    m_values.erase(number);
}

}  // namespace pg
