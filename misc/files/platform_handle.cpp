/*
 * Closes descriptor handles and opens processes by id, leaving the descriptor to HandleBase with
 * the function that closes it.
 */
#include "misc/files/platform_handle.h"

#include "platform/files/file_io.h"
#include "platform/process/process_handle.h"

namespace Platform {

void HandleService::Close(Handle handle)
{
    if (IsValid(handle))
        linuxhost::CloseDescriptor(static_cast<int>(handle));
}

Process::Process(uint32_t processId, uint32_t /*desiredAccess*/)
{
    bool denied = false;
    const int fd = linuxhost::OpenProcessDescriptor(processId, &denied);
    Reset(fd < 0 ? kInvalidHandle : static_cast<Handle>(fd), &HandleService::Close);
    // After a successful open the flag keeps its initial false.
    if (fd < 0)
        m_bAccessDenied = denied;
}

}  // namespace Platform
