// A module of its own that shares the process's named objects through the library.
#include <memory>

#include "processglobals/external_singletones.h"

namespace {

class SecondModuleObject : public ExternalSingletones::ISingletone {};

}  // namespace

extern "C" __attribute__((visibility("default"))) ExternalSingletones::ISingletone* SecondModuleGetSingletone(
    const char* name)
{
    // The object outlives this call: the registry keeps a reference.
    std::shared_ptr<ExternalSingletones::ISingletone> object =
        ExternalSingletones::GetSingletone(name, [] { return std::make_shared<SecondModuleObject>(); });
    return object.get();
}
