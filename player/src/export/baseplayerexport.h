#pragma once
// The export engine: runs a list of tasks on a worker thread of its own towards one destination,
// reports progress per task and exactly one result per run.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <boost/thread/thread.hpp>

#include "player/src/export/exporterror.h"
#include "player/src/export/exporttask.h"

namespace Storage {

class IPlayerExport {
public:
    boost::signals2::signal<void(const IPlayerExport&)> Started;
    boost::signals2::signal<void(const IPlayerExport&, int, const ExportTask&)> Progress;
    boost::signals2::signal<void(const IPlayerExport&, const ExportError&)> Completed;

    virtual ~IPlayerExport() = default;
    virtual void Start(const std::string& destination, const std::vector<ExportTask>& tasks) = 0;
    virtual void Cancel() = 0;
};

class ExportProgress {
public:
    boost::signals2::signal<void(int, const ExportTask&)> Changed;
    double total = 0.0;
    int32_t percent = 0;

    // Adds a share of the current task; reports a new whole percentage once, then lets a pending
    // cancel end the task here.
    void Add(double share, const ExportTask& task);
    void Reset() {
        total = 0.0;
        percent = 0;
    }
};

class BasePlayerExport : public IPlayerExport {
public:
    BasePlayerExport();
    // Waits for a running worker; does not cancel it.
    ~BasePlayerExport() override;

    void Start(const std::string& destination, const std::vector<ExportTask>& tasks) override;
    void Cancel() override;

    bool IsBusy() const { return busy.load(); }
    // Waits for the current worker, if any (for callers without an event loop).
    void Wait();

protected:
    virtual void ProcessTask(const ExportTask& task, const std::filesystem::path& destination) = 0;
    virtual void OnBegin(const std::filesystem::path& destination) {}
    virtual bool CheckDestination(const std::string& destination) { return true; }
    virtual void OnEnd(const std::filesystem::path& destination) {}
    virtual void Finish(int32_t kind, int32_t value, const char* text);

    ExportProgress progress;
    std::vector<ExportTask> tasks;

private:
    void Run(const std::string& destination);

    std::mutex workerLock;
    boost::thread worker;
    std::atomic<bool> busy{false};
};

}  // namespace Storage
