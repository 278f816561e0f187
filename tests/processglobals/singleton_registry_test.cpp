/*
 * Checks the registry of named objects through its public calls: a request by name returns the
 * stored object or runs the caller's factory, and OnExit tells the listeners and closes the
 * registry. Cases that run in the test process share one registry, so they take fresh names from
 * Unique and never call OnExit. Cases that close the registry or end the process run in a
 * death-test child and report through its exit code and a line on stderr. Races are staged with
 * two promises: the factory signals that it has been entered, then blocks until the test releases
 * it.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <stdexcept>
#include <thread>

#include "processglobals/external_singletones.h"

namespace {

using ExternalSingletones::GetSingletone;
using ExternalSingletones::GetSingletone2;
using ExternalSingletones::IOnFreeListener;
using ExternalSingletones::ISingletone;

// Where several factories compete for a name, each passes a different number, so m_nValue shows
// whose object was kept. The casts back to Named are valid only because the name was created by a
// factory that makes a Named.
struct Named : ISingletone {
    explicit Named(int value = 0) : m_nValue(value) {}
    int m_nValue;
};

struct CountingListener : IOnFreeListener {
    void OnFree() override { ++m_nTold; }
    std::atomic<int> m_nTold{0};
};

std::string Unique(const char* stem)
{
    // Shared by the whole process and atomic, so no two calls get the same number, whatever thread
    // they come from. The first call with "same" gives "same#0", and a next one with "Case" gives
    // "Case#1". Without the number, a repeated run in one process would meet the objects of the
    // run before.
    static std::atomic<int> counter{0};
    return std::string(stem) + "#" + std::to_string(counter++);
}

TEST(SingletonRegistry, SameNameGivesSameObjectAndFactoryRunsOnce)
{
    const std::string name = Unique("same");
    int calls = 0;
    auto factory = [&] { ++calls; return std::make_shared<Named>(7); };
    auto first = GetSingletone(name, factory);
    auto second = GetSingletone(name, factory);
    ASSERT_TRUE(first);
    // Comparing shared pointers compares addresses, so this asks for the very same object and not
    // for an equal one.
    EXPECT_EQ(first, second);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(std::static_pointer_cast<Named>(first)->m_nValue, 7);
}

TEST(SingletonRegistry, NamesAreCaseSensitive)
{
    const std::string name = Unique("Case");
    auto upper = GetSingletone(name, [] { return std::make_shared<Named>(1); });
    std::string lower = name;
    // Only the first letter changes and the number suffix stays, as in "Case#1" and "case#1", so
    // nothing but case can tell the two names apart.
    lower[0] = 'c';
    auto other = GetSingletone(lower, [] { return std::make_shared<Named>(2); });
    EXPECT_NE(upper, other);
}

TEST(SingletonRegistry, ConcurrentRequestWaitsForTheFirstFactory)
{
    const std::string name = Unique("concurrent");
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    auto slowFactory = [&] {
        ++calls;
        // A promise can be set only once; a second run of this factory would throw here as well as
        // raise the count.
        entered.set_value();
        released.wait();
        return std::make_shared<Named>(3);
    };
    // The async policy is needed: a deferred call would run the factory only inside get(), and the
    // wait on entered below would never end.
    auto first = std::async(std::launch::async, [&] { return GetSingletone(name, slowFactory); });
    // From here on the first factory is known to be running, so the name is in construction when
    // the second request is made.
    entered.get_future().wait();
    std::atomic<bool> secondDone{false};
    auto second = std::async(std::launch::async, [&] {
        auto object = GetSingletone(name, [&] { ++calls; return std::make_shared<Named>(4); });
        secondDone = true;
        return object;
    });
    // Gives the second request time to reach the registry. If its thread starts late, secondDone
    // is still false, so a slow machine cannot make the check fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(secondDone.load());
    // Must come before first.get(), which otherwise waits for a factory that is itself waiting for
    // this release.
    release.set_value();
    auto a = first.get();
    auto b = second.get();
    EXPECT_EQ(a, b);
    EXPECT_EQ(calls.load(), 1);
}

// The factory calls back into the registry on the same thread. A registry that held one plain
// mutex while running a factory would block itself here.
TEST(SingletonRegistry, FactoryMayAskForAnotherName)
{
    const std::string outer = Unique("outer");
    const std::string inner = Unique("inner");
    std::shared_ptr<ISingletone> innerSeen;
    auto object = GetSingletone(outer, [&] {
        innerSeen = GetSingletone(inner, [] { return std::make_shared<Named>(5); });
        return std::make_shared<Named>(6);
    });
    ASSERT_TRUE(innerSeen);
    // Had the nested object not been kept, this factory would build another one. innerSeen keeps
    // the first alive, so its address cannot be reused and the two would compare unequal.
    EXPECT_EQ(GetSingletone(inner, [] { return std::make_shared<Named>(0); }), innerSeen);
    EXPECT_EQ(std::static_pointer_cast<Named>(object)->m_nValue, 6);
}

TEST(SingletonRegistry, ThrowingFactoryLeavesNameFreeForLaterRequest)
{
    const std::string name = Unique("throws");
    // The return type is spelled out because a lambda that only throws would be deduced to return
    // void. The exception has to reach the caller unchanged.
    EXPECT_THROW(GetSingletone(name, []() -> std::shared_ptr<ISingletone> { throw std::runtime_error("no"); }),
                 std::runtime_error);
    auto object = GetSingletone(name, [] { return std::make_shared<Named>(8); });
    ASSERT_TRUE(object);
    EXPECT_EQ(std::static_pointer_cast<Named>(object)->m_nValue, 8);
}

TEST(SingletonRegistry, EmptyFactoryResultLeavesNameFreeForLaterRequest)
{
    const std::string name = Unique("empty");
    EXPECT_FALSE(GetSingletone(name, [] { return std::shared_ptr<ISingletone>(); }));
    // No factory at all is handled like a factory that returns nothing: the result is empty and
    // the name stays free, which the next request proves by building.
    EXPECT_FALSE(GetSingletone(name, nullptr));
    auto object = GetSingletone(name, [] { return std::make_shared<Named>(9); });
    EXPECT_TRUE(object);
}

// A failure belongs to the caller whose factory threw. A request waiting on the same name must
// neither receive that exception nor an empty result, but run its own factory.
TEST(SingletonRegistry, WaiterBuildsItselfWhenTheFirstFactoryFails)
{
    const std::string name = Unique("retry");
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto failing = std::async(std::launch::async, [&] {
        return GetSingletone(name, [&]() -> std::shared_ptr<ISingletone> {
            entered.set_value();
            released.wait();
            throw std::runtime_error("factory failed");
        });
    });
    entered.get_future().wait();
    auto waiter = std::async(std::launch::async,
                             [&] { return GetSingletone(name, [] { return std::make_shared<Named>(10); }); });
    // Meant to let the waiter block on the name first. If it arrives later it finds the name free
    // again, and the outcome is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release.set_value();
    EXPECT_THROW(failing.get(), std::runtime_error);
    auto object = waiter.get();
    ASSERT_TRUE(object);
    // The 10 can only come from the waiter's factory, since the first one never returned an
    // object.
    EXPECT_EQ(std::static_pointer_cast<Named>(object)->m_nValue, 10);
}

TEST(SingletonRegistry, NullListenerIsIgnored)
{
    auto object = GetSingletone2(Unique("nulllistener"), [] { return std::make_shared<Named>(); }, nullptr);
    EXPECT_TRUE(object);
}

TEST(SingletonRegistry, SecondModuleReceivesTheSameObject)
{
    const std::string name = Unique("shared-across-modules");
    // The object is made here first, so the module's own factory should have nothing to do. If the
    // module had a registry of its own, it would build a SecondModuleObject at another address.
    auto mine = GetSingletone(name, [] { return std::make_shared<Named>(11); });
    // RTLD_LOCAL keeps the module's symbols out of the general lookup, so the function is fetched
    // through the handle. RTLD_NOW makes an unresolved symbol fail here and not at the first call.
    void* module = dlopen(PG_SECOND_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using GetFn = ISingletone* (*)(const char*);
    auto get = reinterpret_cast<GetFn>(dlsym(module, "SecondModuleGetSingletone"));
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(get(name.c_str()), mine.get());
    // The module stays loaded: objects it may have built must outlive the registry.
}

TEST(SingletonRegistry, HeapHolderSharesTheHeap)
{
    auto holder = ExternalSingletones::GetVoidHeapHolder();
    ASSERT_TRUE(holder);
    // The holder points to a slot that contains the heap pointer, hence the cast to void** and one
    // dereference.
    EXPECT_NE(*static_cast<void**>(holder.get()), nullptr);
    EXPECT_EQ(ExternalSingletones::GetVoidHeapHolder().get(), holder.get());
}

// OnExit closes the process's registry for good, so each case runs in a child process.

TEST(SingletonRegistryExitDeathTest, ListenerToldOnceAndRegistryClosed)
{
    // The threadsafe style starts the test program anew for the child, so the registry there holds
    // nothing from other cases and plain names such as "a" cannot clash.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The lambda sits in an extra pair of parentheses because the preprocessor splits macro
    // arguments at commas, and braces do not protect them.
    EXPECT_EXIT(
        ([&] {
            auto listener = std::make_shared<CountingListener>();
            // A null listener is not kept, so OnExit has nothing to call through it.
            GetSingletone2("a", [] { return std::make_shared<Named>(); }, nullptr);
            GetSingletone2("a", [] { return std::make_shared<Named>(); }, listener);
            GetSingletone2("a", [] { return std::make_shared<Named>(); }, listener);
            GetSingletone2("b", [] { return std::make_shared<Named>(); }, listener);
            ExternalSingletones::OnExit();
            bool called = false;
            auto after = GetSingletone("c", [&] { called = true; return std::make_shared<Named>(); });
            auto other = std::make_shared<CountingListener>();
            GetSingletone2("d", [] { return std::make_shared<Named>(); }, other);
            ExternalSingletones::OnExit();
            // The listener was passed three times under two names and is still told once. After
            // closing, a request gives an empty pointer without running its factory, and a
            // listener passed then is not told even by a second OnExit.
            const bool ok = listener->m_nTold == 1 && !after && !called && other->m_nTold == 0;
            std::fprintf(stderr, ok ? "registry-closed-ok\n" : "registry-closed-bad\n");
            std::exit(ok ? 0 : 1);
        }()),
        ::testing::ExitedWithCode(0), "registry-closed-ok");
}

TEST(SingletonRegistryExitDeathTest, OnExitWhileFactoryRunsDoesNotFreeItsEntry)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        ([&] {
            std::promise<void> entered;
            std::promise<void> release;
            std::shared_future<void> released = release.get_future().share();
            auto building = std::async(std::launch::async, [&] {
                return GetSingletone("building", [&] {
                    entered.set_value();
                    released.wait();
                    return std::make_shared<Named>(1);
                });
            });
            entered.get_future().wait();
            auto waiting = std::async(std::launch::async,
                                      [&] { return GetSingletone("building", [] { return std::make_shared<Named>(); }); });
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Called while one request is inside its factory and another is meant to be waiting
            // for it. OnExit must return without waiting for that factory, because the release
            // comes only afterwards.
            ExternalSingletones::OnExit();
            release.set_value();
            // Both requests end empty: an object finished after the registry closed is not handed
            // out, and the waiter does not build one of its own.
            const bool ok = !building.get() && !waiting.get();
            std::fprintf(stderr, ok ? "building-ok\n" : "building-bad\n");
            std::exit(ok ? 0 : 1);
        }()),
        ::testing::ExitedWithCode(0), "building-ok");
}

struct ThrowingListener : IOnFreeListener {
    void OnFree() override
    {
        // Counted before the throw, so the count shows the call even though OnFree never returns
        // normally.
        ++m_nTold;
        throw std::runtime_error("listener failed");
    }
    std::atomic<int> m_nTold{0};
};

// Keeps a count of living objects in a variable owned by the test, which must outlive them. A
// count of 0 shows that the registry has dropped its reference.
struct Watched : ISingletone {
    explicit Watched(std::atomic<int>* alive) : m_pAlive(alive) { ++*m_pAlive; }
    ~Watched() override { --*m_pAlive; }
    std::atomic<int>* m_pAlive;
};

// Listeners are told in address order; one that throws stops the rest, its exception reaches the
// caller, and the registry still lets go of everything and stays closed.
TEST(SingletonRegistryExitDeathTest, ThrowingListenerStopsTheRestAndRegistryStaysClosed)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        ([&] {
            auto thrower = std::make_shared<ThrowingListener>();
            auto counter = std::make_shared<CountingListener>();
            // Which listener has the lower address depends on the allocator, so the expectation is
            // worked out at run time. The pointers are compared as base pointers, the type under
            // which listeners are registered.
            const bool throwerFirst = static_cast<IOnFreeListener*>(thrower.get()) <
                                      static_cast<IOnFreeListener*>(counter.get());
            std::atomic<int> alive{0};
            GetSingletone2("watched", [&] { return std::make_shared<Watched>(&alive); }, thrower);
            GetSingletone2("other", [] { return std::make_shared<Named>(); }, counter);
            bool thrown = false;
            try {
                ExternalSingletones::OnExit();
            } catch (const std::runtime_error&) {
                thrown = true;
            }
            // If the thrower comes first, the counter is never told and stays at 0; otherwise it
            // was told before the throw and stands at 1. A use count of 1 means that only the
            // local pointer is left.
            const bool ok = thrown && thrower->m_nTold == 1 && counter->m_nTold == (throwerFirst ? 0 : 1) &&
                            alive == 0 && thrower.use_count() == 1 && counter.use_count() == 1 &&
                            !GetSingletone("watched", [&] { return std::make_shared<Watched>(&alive); });
            std::fprintf(stderr, ok ? "throwing-listener-ok\n" : "throwing-listener-bad\n");
            std::exit(ok ? 0 : 1);
        }()),
        ::testing::ExitedWithCode(0), "throwing-listener-ok");
}

// Reports at destruction whether its listener had been told. Its own reference keeps the listener
// alive until the message has been written.
struct Loud : ISingletone {
    explicit Loud(std::shared_ptr<CountingListener> listener) : m_pListener(std::move(listener)) {}
    ~Loud() override { std::fprintf(stderr, m_pListener->m_nTold == 0 ? "released-untold\n" : "released-told\n"); }
    std::shared_ptr<CountingListener> m_pListener;
};

TEST(SingletonRegistryExitDeathTest, UnloadWithoutOnExitReleasesObjectsWithoutTellingListeners)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        ([&] {
            auto listener = std::make_shared<CountingListener>();
            GetSingletone2("loud", [listener] { return std::make_shared<Loud>(listener); }, listener);
            // std::exit runs the destructors of static objects, so the registry is torn down
            // without OnExit. The exit code is 0 either way; the text written by ~Loud decides the
            // case.
            std::exit(0);
        }()),
        ::testing::ExitedWithCode(0), "released-untold");
}

}  // namespace
