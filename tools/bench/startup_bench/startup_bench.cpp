// The start-up table without the log channel row: the median time of one pass over the other rows,
// goal 5 ms or less. A later start (settings already stored) is the figure held to the goal; a first
// start also writes "FullDump" to the settings store (a synced file write) and is shown beside it.
// Usage: startup_bench [passes]   (default 50; a scratch settings folder, removed afterwards)

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <unistd.h>

#include "startup/startuptable.h"
#include "tools/bench/common/bench_timing.h"

namespace {

constexpr double kGoalMs = 5.0;

// A scratch settings store, removed afterwards.
class ScratchStore {
public:
    ScratchStore() {
        std::string pattern = (std::filesystem::temp_directory_path() / "startup-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data())) m_folder = pattern;
        if (!m_folder.empty()) ::setenv("HALVIK_REGISTRY_DIR", m_folder.c_str(), 1);
    }
    ~ScratchStore() {
        std::error_code error;
        if (!m_folder.empty()) std::filesystem::remove_all(m_folder, error);
    }
    ScratchStore(const ScratchStore&) = delete;
    ScratchStore& operator=(const ScratchStore&) = delete;
    bool Ok() const { return !m_folder.empty(); }

private:
    std::string m_folder;
};

using Rows = std::span<const startup::StartupStep>;

// One pass: the time of each row, in milliseconds.
std::vector<double> Pass(Rows rows) {
    startup::StartupContext context;
    context.lineSink = [](std::string_view) {};
    std::vector<double> times;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto start = bench::Clock::now();
        startup::RunStartupTable(context, rows.subspan(r, 1));
        times.push_back(bench::Ms(bench::Clock::now() - start));
    }
    startup::RunTeardownTable(context);
    return times;
}

double Sum(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) sum += v;
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    const int passes = argc > 1 ? std::atoi(argv[1]) : 50;
    if (passes <= 0) {
        std::fprintf(stderr, "usage: startup_bench [passes]\n");
        return 2;
    }
    // Every row but the last, which builds the log channel.
    const Rows rows = std::span(startup::kStartupTable).first(startup::kStartupTable.size() - 1);
    std::vector<double> firstStarts;
    std::vector<double> laterStarts;
    std::vector<std::vector<double>> rowTimes(rows.size());
    for (int i = 0; i < passes; ++i) {
        const ScratchStore store;
        if (!store.Ok()) {
            std::fprintf(stderr, "startup_bench: no scratch folder\n");
            return 1;
        }
        firstStarts.push_back(Sum(Pass(rows)));
        const std::vector<double> later = Pass(rows);
        laterStarts.push_back(Sum(later));
        for (std::size_t r = 0; r < rows.size(); ++r) rowTimes[r].push_back(later[r]);
    }
    for (std::size_t r = 0; r < rows.size(); ++r)
        std::printf("  %-34s median %.3f ms\n", std::string(rows[r].name).c_str(), bench::Median(rowTimes[r]));
    const double median = bench::Median(laterStarts);
    std::printf("start-up table rows 1-%zu over %d passes: later start median %.3f ms (goal <= %.1f ms), "
                "first start median %.3f ms\n",
                rows.size(), passes, median, kGoalMs, bench::Median(firstStarts));
    return median <= kGoalMs ? 0 : 1;
}
