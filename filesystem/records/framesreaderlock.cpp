/*
 * The function-local static is built on first use, even when a caller runs during static start-up.
 */
#include "filesystem/records/framesreaderlock.h"

namespace records {

std::recursive_mutex& FramesReaderLock() {
    static std::recursive_mutex lock;
    return lock;
}

}  // namespace records
