#pragma once
// Shared owners of system handles: the last holder closes the handle, exactly once.
#include <cstdint>
#include <functional>
#include <memory>

namespace Platform {

// A system handle value: a file descriptor, or any pointer-sized value a deleter knows how to close.
using Handle = intptr_t;
// The null pointer of handles that are pointers (find handles). For descriptors 0 is a descriptor.
inline constexpr Handle kNullHandle = 0;
inline constexpr Handle kInvalidHandle = -1;

// Handles that are file descriptors. Only a negative value holds nothing: 0 is as good a
// descriptor as any (standard input may have been closed).
struct HandleService {
    static bool IsValid(Handle handle) { return handle >= 0; }
    // Closes a valid descriptor.
    static void Close(Handle handle);
};

template <class Service>
class HandleBase {
public:
    using Deleter = std::function<void(Handle)>;

    // The invalid handle, with the service's closing deleter.
    HandleBase() : HandleBase(kInvalidHandle, &Service::Close) {}
    // Takes ownership of value. If the shared record cannot be made, the deleter is applied to
    // the value and the allocation failure propagates.
    HandleBase(Handle value, Deleter deleter) { Reset(value, std::move(deleter)); }
    virtual ~HandleBase() = default;
    HandleBase(const HandleBase&) = default;
    HandleBase& operator=(const HandleBase&) = default;

    Handle GetHandle() const { return m_pRecord ? m_pRecord->m_value : kInvalidHandle; }
    bool IsSet() const { return Service::IsValid(GetHandle()); }

    void Reset(Handle value, Deleter deleter)
    {
        std::shared_ptr<Record> record;
        try {
            record = std::make_shared<Record>(value, deleter);
        } catch (...) {
            if (deleter)
                deleter(value);
            throw;
        }
        m_pRecord = std::move(record);
    }
    void Reset() { Reset(kInvalidHandle, &Service::Close); }

private:
    struct Record {
        Record(Handle value, Deleter deleter) : m_value(value), m_deleter(std::move(deleter)) {}
        ~Record()
        {
            if (m_deleter)
                m_deleter(m_value);
        }
        Record(const Record&) = delete;
        Record& operator=(const Record&) = delete;
        Handle m_value;
        Deleter m_deleter;
    };
    std::shared_ptr<Record> m_pRecord;
};

// A handle on a process of the system (a pidfd, opened close-on-exec). When the process cannot be
// opened the handle is the invalid value (a descriptor has no other "null") and AccessDenied
// tells whether the system refused access.
class Process : public HandleBase<HandleService> {
public:
    // Windows access bits (PROCESS_QUERY_INFORMATION 0x400, PROCESS_VM_READ 0x10); a pidfd gives
    // what the caller's rights allow, so they are only recorded.
    Process(uint32_t processId, uint32_t desiredAccess);

    bool AccessDenied() const { return m_bAccessDenied; }

private:
    bool m_bAccessDenied = false;
};

}  // namespace Platform
