/*
 * Counts live objects by kind in a table of atomic slots, each holding the current count, the
 * highest count and the time that was reached. The static Create and Delete forward to one shared
 * instance, and both find the slot through getKey. While StackTrace is on, they also add and
 * remove a creation record in a map guarded by its own mutex. ToString reads the slots without a
 * lock, so its figures may come from slightly different moments. StackTraceDump holds the trace
 * mutex throughout and writes the recorded objects oldest first, then their stacks by frequency,
 * then the longest lifetimes.
 */
#include "processglobals/net_obj_counter.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <vector>

#include "library_globals.h"
#include "live_object_traces.h"
#include "processglobals/inetobject.h"

std::atomic<bool> NetObjCounter::Use{true};
std::atomic<bool> NetObjCounter::StackTrace{false};

INetObject::INetObject() = default;
INetObject::INetObject(const INetObject&) = default;
INetObject& INetObject::operator=(const INetObject&) = default;
INetObject::~INetObject() = default;

namespace {

constexpr size_t kLongLivedLimit = 1000;

int64_t NowMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Finer than milliseconds, so that objects created close together can still be sorted by age. One
// millisecond is 10000 of these units.
int64_t NowHundredNanoseconds()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
}

std::string LocalTimeText(int64_t milliseconds)
{
    const std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
    std::tm local{};
    // localtime_r fills the caller's structure, so threads formatting times at once share no
    // static buffer.
    localtime_r(&seconds, &local);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace

NetObjCounter::NetObjCounter()
{
    // A kind for which KindName gives null keeps the name its slot was initialised with.
    for (int kind = 0; kind < kKinds; ++kind)
        if (const char* name = pg::KindName(kind))
            m_slots[kind].m_szName = name;
}

NetObjCounter& NetObjCounter::Instance()
{
    // Never destroyed: modules may count objects until the very end of the process.
    static NetObjCounter* counter = new NetObjCounter();
    return *counter;
}

void NetObjCounter::Create(INetObject* object)
{
    Instance().doCreate(object);
}

void NetObjCounter::Delete(INetObject* object)
{
    Instance().doDelete(object);
}

std::string NetObjCounter::ToString(const std::string& separator)
{
    return Instance().doToString(separator);
}

// A kind above the table counts as "CNetObject"; so does a negative one, which has no slot.
int32_t NetObjCounter::getKey(INetObject* object)
{
    // The type must be the same at Create and at Delete, otherwise one slot is raised and another
    // lowered.
    const int32_t kind = object->GetType();
    if (kind < 0 || kind >= kKinds)
        return kKinds - 1;
    return kind;
}

void NetObjCounter::doCreate(INetObject* object)
{
    if (StackTrace.load(std::memory_order_relaxed)) {
        // The stack is captured before the trace mutex is taken, which keeps the slow walk outside
        // it. It also keeps the lock order simple: StackTraceDump takes the stack mutex while
        // holding the trace mutex, and nothing here takes them the other way round.
        std::deque<uint64_t> stack = pg::Stacks().Capture();
        pg::LiveObjectTraces& traces = pg::Traces();
        std::lock_guard lock(traces.m_mutex);
        // Assignment through the index replaces any record still stored under a reused address.
        traces.m_records[object] = pg::LiveObjectTraces::Record{std::move(stack), NowHundredNanoseconds()};
    }
    Slot& slot = m_slots[getKey(object)];
    // fetch_add returns the old value, hence the added one: two threads starting from 4 get 5 and
    // 6, never the same count.
    const int64_t count = slot.m_nCount.fetch_add(1) + 1;
    int64_t maximum = slot.m_nMaximum.load();
    if (maximum < count && slot.m_nMaximum.compare_exchange_strong(maximum, count))
        slot.m_nTimeOfMaximum.store(NowMilliseconds());
}

void NetObjCounter::doDelete(INetObject* object)
{
    if (StackTrace.load(std::memory_order_relaxed)) {
        pg::LiveObjectTraces& traces = pg::Traces();
        std::lock_guard lock(traces.m_mutex);
        // Erasing an address that has no record does nothing, so objects created while tracing was
        // off can be deleted normally.
        traces.m_records.erase(object);
    }
    m_slots[getKey(object)].m_nCount.fetch_sub(1);
}

std::string NetObjCounter::doToString(const std::string& separator) const
{
    std::string text;
    bool first = true;
    for (const Slot& slot : m_slots) {
        const int64_t maximum = slot.m_nMaximum.load();
        // Kinds never counted are left out, while a kind whose objects are all gone still appears
        // with its peak.
        if (maximum <= 0)
            continue;
        if (!first)
            text += separator;
        first = false;
        text += std::string(slot.m_szName) + ": " + std::to_string(slot.m_nCount.load()) + "(max: " +
                std::to_string(maximum) + " at '" + LocalTimeText(slot.m_nTimeOfMaximum.load()) + "')";
    }
    return text;
}

// An object in the map cannot be mid-destruction beyond its counted class: its destructor calls
// Delete first, and Delete waits here for the trace mutex before anything of it is torn down.
void NetObjCounter::StackTraceDump(std::ofstream& out)
{
    if (!StackTrace.load())
        return;
    pg::LiveObjectTraces& traces = pg::Traces();
    std::lock_guard lock(traces.m_mutex);

    out << "NetObjCounter::StackTraceDump " << std::string(76, '-') << "\n";
    // Read once, so all lifetimes are measured against the same moment.
    const int64_t now = NowHundredNanoseconds();

    struct Item {
        INetObject* m_pObject;
        // Points into the map, which stays valid because the mutex held here keeps Create and
        // Delete from changing it.
        const pg::LiveObjectTraces::Record* m_pRecord;
    };
    std::vector<Item> items;
    items.reserve(traces.m_records.size());
    for (const auto& [address, record] : traces.m_records)
        items.push_back({static_cast<INetObject*>(const_cast<void*>(address)), &record});
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return a.m_pRecord->m_nCreated < b.m_pRecord->m_nCreated; });

    std::map<std::string, int64_t> countOfStack;
    std::multimap<int64_t, std::string> longLived;  // equal lifetimes keep insertion order
    size_t number = 0;
    for (const Item& item : items) {
        const std::string description = item.m_pObject->ToString();
        const std::string stackText = pg::Stacks().Describe(item.m_pRecord->m_stack);
        // From 100-nanosecond units to milliseconds: a difference of 15000000 gives 1500 ms.
        const int64_t lifetime = (now - item.m_pRecord->m_nCreated) / 10000;
        const char* kindName = pg::KindName(item.m_pObject->GetType());
        out << "[" << number++ << "] " << (kindName ? kindName : "unkown type") << " " << description
            << ", lifetime: " << lifetime << " ms\n"
            << stackText << "\r\n";
        ++countOfStack[stackText];
        longLived.emplace(lifetime, description);
        // The map is sorted by lifetime, so its first entry is the shortest. Dropping it at the
        // 1001st insertion keeps the 1000 longest.
        if (longLived.size() > kLongLivedLimit)
            longLived.erase(longLived.begin());
    }
    out << "NetObjCounter::StackTraceDump End " << std::string(73, '-') << "\n";

    out << "NetObjCounter::StackTraceDump top order " << std::string(76, '-') << "\n";
    std::vector<std::pair<std::string, int64_t>> byCount(countOfStack.begin(), countOfStack.end());
    // Most frequent stack first; equal counts stay in the text order of the map.
    std::stable_sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [stackText, count] : byCount)
        out << "[" << count << "] \n" << stackText << "\r\n";
    out << "NetObjCounter::StackTraceDump top order End " << std::string(72, '-') << "\n";

    out << "NetObjCounter::StackTraceDump top " << kLongLivedLimit << " long lifetime msg " << std::string(76, '-')
        << "\n";
    for (auto it = longLived.rbegin(); it != longLived.rend(); ++it)
        out << "[" << it->first << " ms],  " << it->second << "\r\n";
    out << "NetObjCounter::StackTraceDump top " << kLongLivedLimit << " long lifetime msg End "
        << std::string(72, '-') << "\n";
}
