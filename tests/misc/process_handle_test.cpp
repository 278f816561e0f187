// Descriptor 0 is a descriptor like any other: with standard input closed, the process handle
// gets it, must count as set and must be closed by its last holder.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "misc/base/system_info.h"
#include "misc/files/platform_handle.h"

namespace {

// Exit codes of the child, one per broken promise.
constexpr int kNotDescriptorZero = 10;
constexpr int kNotSet = 11;
constexpr int kNoWorkingSet = 12;
constexpr int kLeaked = 13;
constexpr int kSetUpFailed = 14;

int RunWithStandardInputClosed() {
    if (::close(0) != 0) return kSetUpFailed;
    {
        const Platform::Process self(static_cast<uint32_t>(::getpid()), 0x410);
        if (self.GetHandle() != 0) return kNotDescriptorZero;
        if (!self.IsSet()) return kNotSet;
        // Opens its own handle, which now gets the next descriptor; 0 stays with `self`.
        if (GetProcessWorkingSet() == 0) return kNoWorkingSet;
    }
    return ::fcntl(0, F_GETFD) == -1 ? 0 : kLeaked;
}

TEST(ProcessHandle, DescriptorZeroIsSetAndClosed) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(RunWithStandardInputClosed());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: not fd 0, 11: not set, 12: no working set, 13: fd 0 leaked";
}

TEST(ProcessHandle, OnlyNegativeDescriptorsAreUnset) {
    int closed = 0;
    const auto count = [&](Platform::Handle) { ++closed; };
    EXPECT_TRUE(Platform::HandleBase<Platform::HandleService>(0, count).IsSet());
    EXPECT_TRUE(Platform::HandleBase<Platform::HandleService>(7, count).IsSet());
    EXPECT_FALSE(Platform::HandleBase<Platform::HandleService>(Platform::kInvalidHandle, count).IsSet());
    EXPECT_FALSE(Platform::HandleBase<Platform::HandleService>().IsSet());
    EXPECT_EQ(closed, 3);
}

}  // namespace
