// netbench: allocate/free of 1-8 MB frame buffers from 16 threads through the process allocator
// and the plain allocator, then serialize/parse throughput of frames and messages.
//   netbench [seconds per measurement] [alloc|forms]
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "misc/memory/allocatorselection.h"
#include "client/msg.h"
#include "misc/files/netstream.h"
#include "misc/memory/simpleallocator.h"
#include "client/vectorstreambuf.h"
#include "client/videofrm.h"
#include "platform/threads/thread_start.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures how fast large blocks can be allocated and freed under thread contention, then how fast
// frames and messages turn into bytes and back. main reads a duration and an optional mode, runs
// AllocatorRun for two allocators at 1 and 16 threads, then calls FrameForms and MessageForms,
// which time closures through Throughput. In their binary cases the serialize closure has to run
// before the parse closure, because it leaves behind the bytes that the parse reads. Rates are
// completed operations over steady-clock wall time.
double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Each thread keeps four buffers alive and replaces one at a time, as a decoder pipeline does.
void AllocatorRun(const char* name, MFF::IAllocator* allocator, int threads, double seconds) {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> operations{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.push_back(linuxhost::StartThread([&, t] {
            // The seed depends only on the thread index, so both allocators are asked for the same
            // sequence of sizes on each thread.
            std::mt19937 random(static_cast<uint32_t>(t + 1));
            std::vector<void*> live(4, nullptr);
            uint64_t done = 0;
            std::size_t slot = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                // The size runs from 1,048,576 to 8,388,607 bytes: 1 MiB plus a remainder below 7
                // MiB.
                const uint32_t size = (1u << 20) + static_cast<uint32_t>(random() % (7u << 20));
                // The old block goes back before the new one is requested, so a thread never holds
                // more than four. The first four passes hand null to Free because the slots start
                // empty.
                allocator->Free(live[slot]);
                auto* block = static_cast<uint8_t*>(allocator->Allocate(size));
                if (block) {
                    // Writing both ends makes the first and last page of the block really get
                    // used. A failed allocation skips the writes but still counts as an operation.
                    block[0] = 1;
                    block[size - 1] = 1;
                }
                live[slot] = block;
                slot = (slot + 1) % live.size();
                ++done;
            }
            for (void* block : live) allocator->Free(block);
            // Each thread counts in a local and adds it once here, so the shared counter causes no
            // contention during the run.
            operations.fetch_add(done);
        }));
    }
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& worker : workers) worker.join();
    // Elapsed time is read after the joins, so operations that finish after stop is set are
    // matched by the time they took.
    const double elapsed = Seconds(start);
    const double perSecond = static_cast<double>(operations.load()) / elapsed;
    // The last column is the time one thread spends per pair: 16 threads at 800,000 pairs/s in
    // total give 1e6 * 16 / 800,000 = 20 us.
    std::printf("  %-28s %2d threads  %12.0f alloc+free/s  %8.2f us each per thread\n", name, threads, perSecond,
                1e6 * threads / perSecond);
}

// bytesPerOp only scales the MB/s column, where a megabyte is 1e6 bytes: 1,000 ops/s of 65,536
// bytes print as 65.5 MB/s.
template <class Body>
void Throughput(const char* name, std::size_t bytesPerOp, double seconds, Body&& body) {
    uint64_t operations = 0;
    const auto start = Clock::now();
    // The clock is read once per 16 calls to keep its cost out of short bodies. At least one batch
    // runs, even when seconds is 0.
    do {
        for (int i = 0; i < 16; ++i) body();
        operations += 16;
    } while (Seconds(start) < seconds);
    const double elapsed = Seconds(start);
    std::printf("  %-40s %12.0f ops/s  %9.1f MB/s\n", name, operations / elapsed,
                static_cast<double>(operations) * bytesPerOp / elapsed / 1e6);
}

VideoFramePtr MakeFrame(uint32_t payload) {
    VideoFramePtr frame(new VideoFrame("slave-01", 3), false);
    frame->m_sFileId = "2024-03-05/06/cam03.dat";
    frame->m_nWidth = 1920;
    frame->m_nHeight = 1080;
    frame->m_nFormat = 1;
    frame->SetParam("stream_id", "77");
    frame->AllocateData(payload);
    // AllocateData must come first, since this fills the buffer it provides, exactly payload bytes
    // long.
    std::memset(frame->m_pData, 0x5A, payload);
    return frame;
}

void FrameForms(uint32_t payload, double seconds) {
    VideoFramePtr frame = MakeFrame(payload);
    for (uint16_t form : {uint16_t{2}, uint16_t{3}}) {
        std::vector<uint8_t> bytes;
        // The extra 512 bytes leave room for the fields around the payload. clear() keeps the
        // capacity, so later passes reuse the same storage.
        bytes.reserve(payload + 512);
        const std::string label = std::string(form == 2 ? "full" : "compact") + " frame " +
                                  std::to_string(payload / 1024) + " KB";
        Throughput((label + " serialize").c_str(), payload, seconds, [&] {
            bytes.clear();
            VectorOStreamBuf buffer(bytes);
            Platform::ONetStreamImpl stream(&buffer);
            frame->Serialize(stream, form);
        });
        // One target frame serves every parse pass, so creating it is not timed. The bytes parsed
        // are those left by the last serialize pass.
        VideoFramePtr read = VideoFrame::NewDefault();
        Throughput((label + " parse").c_str(), payload, seconds, [&] {
            VectorIStreamBuf buffer(bytes);
            Platform::INetStream stream(&buffer, nullptr);
            read->Deserialize(stream, form);
        });
    }
}

void MessageForms(double seconds) {
    Msg msg("CAM", "17", "BOOKMARK_ADD");
    // The values hold nested angle brackets, so both the binary forms and the text line have to
    // carry them through.
    for (int i = 0; i < 12; ++i) {
        msg.SetParam(("param" + std::to_string(i)).c_str(), "value <with> nested <brackets<>> 0123456789");
    }
    FrameDataHolder block = MakeFrameData();
    std::vector<uint8_t> blockBytes(4096, 0xA5);
    block->Append(blockBytes.data(), blockBytes.data() + blockBytes.size());
    msg.SetBlock("mask", block);

    for (uint16_t form : {uint16_t{1}, uint16_t{2}}) {
        std::vector<uint8_t> bytes;
        {
            // One untimed serialization finds the message size, which the labels and MB/s figures
            // need. The inner scope destroys the stream and buffer before the size is read.
            VectorOStreamBuf buffer(bytes);
            Platform::ONetStreamImpl stream(&buffer);
            msg.Serialize(stream, form);
        }
        const std::size_t size = bytes.size();
        const std::string label = "message form " + std::to_string(form) + " (" + std::to_string(size) + " B)";
        Throughput((label + " serialize").c_str(), size, seconds, [&] {
            bytes.clear();
            VectorOStreamBuf buffer(bytes);
            Platform::ONetStreamImpl stream(&buffer);
            msg.Serialize(stream, form);
        });
        Throughput((label + " parse").c_str(), size, seconds, [&] {
            // Each pass parses into a new message, so nothing carries over from the previous one;
            // its construction is part of the measured time.
            Msg read("", "", "");
            VectorIStreamBuf buffer(bytes);
            Platform::INetStream stream(&buffer, nullptr);
            read.Deserialize(stream, form);
        });
    }
    const std::string line = msg.ToLine(true, false);
    const std::string label = "message text line (" + std::to_string(line.size()) + " B)";
    Throughput((label + " write").c_str(), line.size(), seconds, [&] { (void)msg.ToLine(true, false); });
    Throughput((label + " parse").c_str(), line.size(), seconds, [&] {
        Msg read("", "", "");
        Msg::Parse(line.c_str(), read.m_sSourceType, read.m_sSourceId, read.m_sAction, read.m_parameters,
                   read.m_blocks);
    });
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const std::string only = argc > 2 ? argv[2] : "";
    const int kind = GetAllocatorKind();
    std::printf("Allocator kind in force: %d\n", kind);
    // "alloc" runs only the allocator part and "forms" only the serialization part; a missing or
    // different word runs both.
    if (only != "forms") {
        std::printf("Frame buffers of 1-8 MB, four live per thread:\n");
        for (int threads : {1, 16}) {
            AllocatorRun("default (process allocator)", GetAllocator(kind, false), threads, seconds);
            AllocatorRun("plain (SimpleAllocator)", SimpleAllocator::Instance(), threads, seconds);
        }
    }
    if (only == "alloc") {
        return 0;
    }
    std::printf("Frame byte forms (one thread):\n");
    // Each serialize or parse measurement gets half the given time, so the default of 2.0 means
    // one second apiece.
    FrameForms(64 * 1024, seconds / 2);
    FrameForms(1024 * 1024, seconds / 2);
    std::printf("Message forms (one thread):\n");
    MessageForms(seconds / 2);
    return 0;
}
