#pragma once

#include <functional>
#include <memory>
#include <string>

#include "processglobals/export.h"

// Process-wide registry of named objects shared by every module that links this library.
namespace ExternalSingletones {

class SENTARA_PG_API ISingletone {
public:
    ISingletone();
    ISingletone(const ISingletone&);
    ISingletone& operator=(const ISingletone&);
    virtual ~ISingletone();
};

class SENTARA_PG_API IOnFreeListener {
public:
    IOnFreeListener();
    IOnFreeListener(const IOnFreeListener&);
    IOnFreeListener& operator=(const IOnFreeListener&);
    virtual ~IOnFreeListener();
    virtual void OnFree() = 0;
};

// The registry only ever calls OnFree.
class SENTARA_PG_API IOnFreeListenerV2 : public IOnFreeListener {
public:
    IOnFreeListenerV2();
    IOnFreeListenerV2(const IOnFreeListenerV2&);
    IOnFreeListenerV2& operator=(const IOnFreeListenerV2&);
    ~IOnFreeListenerV2() override;
    virtual void OnFreeV2() = 0;
};

using SingletoneFactory = std::function<std::shared_ptr<ISingletone>()>;

// The object registered under the name, built by the factory when the name is new. Empty after
// OnExit. An exception of the factory reaches the caller; a factory that throws or returns nothing
// leaves the name free, so a later request tries again.
SENTARA_PG_API std::shared_ptr<ISingletone> GetSingletone(const std::string& name, SingletoneFactory factory);

// As GetSingletone, and adds the listener (told at OnExit) unless the registry is closed.
// A null listener is ignored.
SENTARA_PG_API std::shared_ptr<ISingletone> GetSingletone2(const std::string& name, SingletoneFactory factory,
                                                          std::shared_ptr<IOnFreeListener> listener);

// Closes the registry, tells every listener, releases every object. Later calls do nothing.
SENTARA_PG_API void OnExit();

// Shares ownership of the private heap; the stored pointer is the address of the heap's handle.
SENTARA_PG_API std::shared_ptr<void> GetVoidHeapHolder();

}  // namespace ExternalSingletones
