/*
 * Keeps the installed test in one atomic pointer, so it can be swapped while other threads ask
 * about frames.
 */
#include "filesystem/records/keyframetest.h"

#include <atomic>

namespace records {
namespace {

std::atomic<KeyFrameTest> g_keyFrameTest{nullptr};

}  // namespace

void SetKeyFrameTest(KeyFrameTest test) { g_keyFrameTest.store(test); }

int IsKeyFrame(const VideoFrame& frame) {
    // One load serves both the null check and the call, so a reset in between cannot cause a null
    // call.
    const KeyFrameTest test = g_keyFrameTest.load();
    return test ? test(frame) : 0;
}

}  // namespace records
