#include <new>

#include "key_registry.h"
#include "processglobals/ordinals.h"
#include "processglobals/out_of_range_key_exception.h"

namespace {

// Set once the thread's values are gone, so that a later thread-exit call finds none (a plain
// flag: it has no destructor of its own to race with).
thread_local bool t_valuesGone = false;

struct OwnValues : pg::ThreadValues {
    OwnValues() : ThreadValues(pg::Keys()) {}
    ~OwnValues()
    {
        RunCleanups();
        t_valuesGone = true;
    }
};

// Built on the thread's first get, set or delete; its cleanups run when the thread ends.
pg::ThreadValues* MyValues()
{
    if (t_valuesGone)
        return nullptr;
    thread_local OwnValues values;
    return &values;
}

}  // namespace

OutOfRangeKeyException::OutOfRangeKeyException() noexcept = default;
OutOfRangeKeyException::~OutOfRangeKeyException() = default;

const char* OutOfRangeKeyException::what() const noexcept
{
    return "Trying to generate key out of range";
}

extern "C" {

// The caller is C code (the cryptographic library), so no exception may leave: running out of
// key numbers, or of memory, is reported as 0.
int32_t HalvikPG_Ordinal1_CreateKey(uint32_t* keyVariable, HalvikPG_KeyCleanup cleanup)
{
    if (!keyVariable)
        return 0;
    try {
        std::function<void(void*)> call;
        if (cleanup)
            call = cleanup;
        *keyVariable = pg::Keys().Create(keyVariable, std::move(call));
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

void* HalvikPG_Ordinal2_GetValue(const uint32_t* keyVariable)
{
    if (!keyVariable)
        return nullptr;
    try {
        pg::ThreadValues* values = MyValues();
        return values ? values->Get(*keyVariable) : nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
}

int32_t HalvikPG_Ordinal3_SetValue(const uint32_t* keyVariable, void* value)
{
    if (!keyVariable)
        return 0;
    try {
        pg::ThreadValues* values = MyValues();
        if (!values)
            return 0;
        values->Set(*keyVariable, value);
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

int32_t HalvikPG_Ordinal4_DeleteKey(uint32_t* keyVariable)
{
    if (!keyVariable)
        return 1;
    try {
        if (pg::ThreadValues* values = MyValues())
            values->Erase(*keyVariable);
        pg::Keys().Delete(keyVariable);
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

}  // extern "C"
