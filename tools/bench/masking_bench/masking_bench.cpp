// Masking benchmarks: a day file of 1,000 objects written and read back; a set request of
// 100 objects x 100 boxes; log lines written per request.
//
// Usage: masking_bench [folder] (default: a fresh folder under the temporary folder)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "client/msg.h"
#include "filesystem/masking/exportmaskingmanager.h"
#include "filesystem/masking/masking_log.h"
#include "filesystem/masking/maskingfileserializer.h"
#include "filesystem/masking/maskingmsg.h"
#include "tools/bench/common/bench_timing.h"

namespace {

using bench::Clock;
using bench::Median;
using bench::Ms;

// The same n always gives the same id, which lets the update and delete requests below name
// objects stored earlier. The last group holds n itself and keeps ids distinct; the product may
// wrap, as unsigned arithmetic allows. IdText(1) is 9e3779b1-0000-4000-8000-000000000001, and its
// 36 characters and terminator fit the buffer.
std::string IdText(unsigned n) {
    char text[40];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", n * 2654435761u, n);
    return text;
}

// Ids depend only on the object's index, so two maps made with different start times describe the
// same objects.
MaskingTrajectoryMap MakeMap(unsigned objects, unsigned boxes, uint64_t start) {
    MaskingTrajectoryMap map;
    for (unsigned i = 0; i < objects; ++i) {
        MaskingTrajectory t;
        MaskingAlgorithmFilterBluring(2, 25).AssignTo(t.filter);
        t.comment = "object " + std::to_string(i);
        for (unsigned b = 0; b < boxes; ++b) {
            // Boxes are keyed by time in ms: each object starts 1000 after the one before and has
            // a box every 200, so object 2, box 3 lies at start + 2600. The first coordinate steps
            // by 0.01 and returns to 0 at box 90, so it stays at or below 0.89.
            t.boxes[start + i * 1000u + b * 200u] = MaskingBox{0.01 * (b % 90), 0.2, 0.1, 0.1};
        }
        map[IdText(i)] = t;
    }
    return map;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder;
    if (argc > 1) {
        folder = argv[1];
    } else {
        // The clock's tick count makes the name new for each run; this folder is removed at the
        // end.
        folder = (std::filesystem::temp_directory_path() / ("masking_bench_" + std::to_string(Clock::now().time_since_epoch().count()))).string();
    }
    std::filesystem::create_directories(folder + "/META");
    // 2026-09-02 08:00 UTC: one local day in any zone near Europe.
    const uint64_t start = 1788336000000ull;

    // 1. Round trip of a 1,000-object day file (10 boxes each).
    const MaskingTrajectoryMap big = MakeMap(1000, 10, start);
    // The date in the name is the day of start, on which all the boxes fall.
    const std::string path = folder + "/META/2026-09-02_000_01.msk";
    std::vector<double> writes, reads;
    // Every run writes the same path, so from the second on the write replaces an existing file.
    // With seven runs the median is the middle value.
    for (int run = 0; run < 7; ++run) {
        auto t0 = Clock::now();
        if (!ExportMaskingFileSerializer::Serialize(path, big)) {
            std::fprintf(stderr, "write failed\n");
            return 1;
        }
        auto t1 = Clock::now();
        const MaskingTrajectoryMap back = ExportMaskingFileSerializer::Deserialize(path);
        auto t2 = Clock::now();
        // Compares the number of objects after the clock has been read, so the check adds nothing
        // to the read time.
        if (back.size() != big.size()) {
            std::fprintf(stderr, "read back %zu of %zu\n", back.size(), big.size());
            return 1;
        }
        writes.push_back(Ms(t1 - t0));
        reads.push_back(Ms(t2 - t1));
    }
    // The round trip is the sum of the two medians, not the median of the seven sums.
    std::printf("day file of 1000 objects x 10 boxes (%ju bytes): write %.2f ms, read %.2f ms, round trip %.2f ms "
                "(median of 7; limit 50)\n",
                static_cast<uintmax_t>(std::filesystem::file_size(path)), Median(writes), Median(reads),
                Median(writes) + Median(reads));

    // 2. PUT_MASK of 100 objects x 100 boxes on a fresh volume each run.
    std::vector<double> puts;
    // Overwritten by each run, so the figure printed is that of the last one.
    uint64_t lines = 0;
    for (int run = 0; run < 5; ++run) {
        // A new volume per run keeps masks stored by one request from slowing or changing the
        // next. The first, put0, is used again by the update and erase below.
        const std::string volume = folder + "/put" + std::to_string(run);
        std::filesystem::create_directories(volume + "/META");
        Msg request("CAM", "1", "PUT_MASK");
        ExportMaskingMsgSerializer::Write(request, MakeMap(100, 100, start), MsgCoordinateScale::Standard());
        // The request is built and turned into text before the clock starts; only its handling is
        // timed.
        const std::string text = request.ToLine(true, true);
        ExportMaskingManager manager;
        bool answered = false;
        const uint64_t before = Masking::LogLineCount();
        auto t0 = Clock::now();
        // The callback sets a local flag that is tested right after this call, so the answer has
        // to arrive before the call returns. An event with an error, or with a count other than
        // 100, leaves the flag false and ends the benchmark with 1.
        manager.HandleSetMaskedAreas(volume, text, [&](const ExportMaskingManager::MsgPtr& event) {
            answered = !event->HasParam("error") && event->GetParamInt(std::string("trajectories.count")) == 100;
        });
        puts.push_back(Ms(Clock::now() - t0));
        lines = Masking::LogLineCount() - before;
        if (!answered) {
            std::fprintf(stderr, "request not answered as written\n");
            return 1;
        }
    }
    std::printf("PUT_MASK 100 objects x 100 boxes: %.2f ms (median of 5; limit 200)\n", Median(puts));
    std::printf("log lines per PUT_MASK request: %ju (at the default log level)\n", static_cast<uintmax_t>(lines));

    // Update and erase of the same 100 objects, counted the same way.
    {
        const std::string volume = folder + "/put0";
        ExportMaskingManager manager;
        Msg update("CAM", "1", "UPDATE_MASK");
        // The ids match those stored in put0, but each time is 100 ms later: stored boxes at 0,
        // 200 and 400 meet new ones at 100, 300 and 500, so within an object no new box falls on a
        // stored time.
        ExportMaskingMsgSerializer::Write(update, MakeMap(100, 100, start + 100), MsgCoordinateScale::Standard());
        uint64_t before = Masking::LogLineCount();
        auto t0 = Clock::now();
        manager.HandlePeriodRequest(volume, {volume}, update.ToLine(true, true), nullptr);
        const double updateMs = Ms(Clock::now() - t0);
        const uint64_t updateLines = Masking::LogLineCount() - before;
        Msg erase("CAM", "1", "DELETE_MASK");
        // Names the objects as trajectory.0 to trajectory.99, with the ids MakeMap gave them; the
        // count set below must agree with this loop.
        for (unsigned i = 0; i < 100; ++i) erase.SetParam(("trajectory." + std::to_string(i)).c_str(), IdText(i).c_str());
        erase.SetParamInt(std::string("trajectories.count"), 100);
        before = Masking::LogLineCount();
        t0 = Clock::now();
        manager.HandleMaskingRequest({volume}, erase.ToLine(true, true), nullptr);
        const double eraseMs = Ms(Clock::now() - t0);
        std::printf("UPDATE_MASK 100 x 100 over stored data: %.2f ms, %ju log lines; DELETE_MASK of 100: %.2f ms, "
                    "%ju log lines\n",
                    updateMs, static_cast<uintmax_t>(updateLines), eraseMs,
                    static_cast<uintmax_t>(Masking::LogLineCount() - before));
    }

    // 3. The same with every Info line written (an observer counts them).
    uint64_t observed = 0;
    // The observer holds a reference to a local counter, so it has to be taken off before main
    // returns.
    Masking::SetLogObserverForTest([&observed](Masking::LogLevel, const std::string&) { ++observed; });
    {
        const std::string volume = folder + "/putinfo";
        std::filesystem::create_directories(volume + "/META");
        Msg request("CAM", "1", "PUT_MASK");
        ExportMaskingMsgSerializer::Write(request, MakeMap(100, 100, start), MsgCoordinateScale::Standard());
        ExportMaskingManager manager;
        manager.HandleSetMaskedAreas(volume, request.ToLine(true, true), nullptr);
    }
    Masking::SetLogObserverForTest(nullptr);
    std::printf("log lines per PUT_MASK request with Info lines on: %ju\n", static_cast<uintmax_t>(observed));
    // A folder named on the command line keeps its files; only the one made here is deleted.
    if (argc <= 1) std::filesystem::remove_all(folder);
    return 0;
}
