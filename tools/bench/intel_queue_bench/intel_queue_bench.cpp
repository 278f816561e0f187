// Appends 10,000 frames of 64 KB to the Intel plug-in's input queue, with a consumer that takes
// whole frames three frames behind (so the queue compacts as it goes) and with one that never
// takes anything (so the queue hits its bound). Prints the time per frame and the peak size.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "plugins/intel/inputqueue.h"

namespace {

constexpr int kFrames = 10000;
constexpr uint32_t kFrameBytes = 64 * 1024;

struct Result {
    double usPerFrame;
    uint32_t peakCapacity;
    uint32_t peakPending;
    int overflows;
};

Result Run(bool consume, bool headerDecoded) {
    intelqs::InputQueue queue;
    std::vector<uint8_t> frame(kFrameBytes, 0x5A);
    Result result{0, 0, 0, 0};
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) {
        frame[0] = static_cast<uint8_t>(i);
        if (queue.Append(frame.data(), kFrameBytes, !headerDecoded) != intelqs::InputQueue::Overflow::None)
            ++result.overflows;
        mfxBitstream& bs = queue.Bitstream();
        // The consumer reads the bytes it takes, as the SDK would.
        if (consume && bs.DataLength > 3 * kFrameBytes) {
            volatile uint8_t sink = bs.Data[bs.DataOffset];
            (void)sink;
            bs.DataOffset += kFrameBytes;
            bs.DataLength -= kFrameBytes;
        }
        result.peakCapacity = std::max(result.peakCapacity, queue.Capacity());
        result.peakPending = std::max(result.peakPending, queue.Pending());
    }
    const auto elapsed = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start);
    result.usPerFrame = elapsed.count() / kFrames;
    return result;
}

void Print(const char* name, const Result& r) {
    std::printf("%-34s %8.2f us/frame  peak storage %6.2f MiB  peak queued %6.2f MiB  overflows %d\n", name,
                r.usPerFrame, r.peakCapacity / 1048576.0, r.peakPending / 1048576.0, r.overflows);
}

}  // namespace

int main() {
    std::printf("%d frames of %u bytes (goal: <= 20 us per frame, peak <= 30 MiB)\n", kFrames, kFrameBytes);
    Print("lagging consumer", Run(true, true));
    Print("no consumer, header decoded", Run(false, true));
    Print("no consumer, header not decoded", Run(false, false));
    return 0;
}
