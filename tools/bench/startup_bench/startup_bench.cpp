// The start-up table without the log channel row: the median time of one pass over rows 1 to 9,
// each in a fresh settings store, goal 5 ms or less.
// Usage: startup_bench [passes]   (default 50; every pass uses its own scratch settings folder)

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <unistd.h>

#include "tools/bench/common/bench_timing.h"
#include "startup/startuptable.h"

namespace {

constexpr double kGoalMs = 5.0;

// A scratch settings store for one pass, removed afterwards.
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

}  // namespace

int main(int argc, char** argv) {
    const int passes = argc > 1 ? std::atoi(argv[1]) : 50;
    if (passes <= 0) {
        std::fprintf(stderr, "usage: startup_bench [passes]\n");
        return 2;
    }
    // Every row but the last, which builds the log channel.
    const auto rows = std::span(startup::kStartupTable).first(startup::kStartupTable.size() - 1);
    std::vector<double> times;
    std::vector<double> firstTimes;
    for (int i = 0; i < passes; ++i) {
        const ScratchStore store;
        if (!store.Ok()) {
            std::fprintf(stderr, "startup_bench: no scratch folder\n");
            return 1;
        }
        startup::StartupContext context;
        context.lineSink = [](std::string_view) {};
        const auto start = bench::Clock::now();
        startup::RunStartupTable(context, rows);
        const double ms = bench::Ms(bench::Clock::now() - start);
        (i == 0 ? firstTimes : times).push_back(ms);
        startup::RunTeardownTable(context);
    }
    const double median = passes > 1 ? bench::Median(times) : firstTimes.front();
    std::printf("start-up table rows 1-%zu, first pass %.3f ms, median of %d passes %.3f ms (goal <= %.1f ms)\n",
                rows.size(), firstTimes.front(), passes > 1 ? passes - 1 : 1, median, kGoalMs);
    return median <= kGoalMs ? 0 : 1;
}
