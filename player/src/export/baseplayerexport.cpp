#include "player/src/export/baseplayerexport.h"

#include <cmath>
#include <system_error>

#include <boost/filesystem/exception.hpp>
#include <boost/thread/exceptions.hpp>

#include "player/src/export/ffmpegexception.h"
#include "platform/threads/thread_start.h"

namespace Storage {

void ExportProgress::Add(double share, const ExportTask& task) {
    total += share;
    const double rounded = std::floor(total + 0.5);
    if (rounded > percent && rounded <= 100.0) {
        percent = static_cast<int32_t>(rounded);
        Changed(percent, task);
    }
    boost::this_thread::interruption_point();
}

BasePlayerExport::BasePlayerExport() {
    progress.Changed.connect([this](int percent, const ExportTask& task) { Progress(*this, percent, task); });
}

BasePlayerExport::~BasePlayerExport() { Wait(); }

void BasePlayerExport::Wait() {
    boost::thread current;
    {
        std::lock_guard lock(workerLock);
        if (!worker.joinable() || worker.get_id() == boost::this_thread::get_id()) return;
        current = std::move(worker);
    }
    current.join();
}

void BasePlayerExport::Start(const std::string& destination, const std::vector<ExportTask>& newTasks) {
    // The flag is taken here, not by the worker, so two quick starts cannot both run.
    bool expected = false;
    if (!busy.compare_exchange_strong(expected, true)) {
        Finish(ExportFailed, kExportValueBusy, "Cannot start new export: previous tasks are not finished yet");
        return;
    }
    bool accepted = false;
    try {
        accepted = CheckDestination(destination);
    } catch (...) {
        busy.store(false);
        throw;
    }
    if (!accepted) {
        busy.store(false);
        Finish(ExportSamePath, kExportValueSameDrive, "Destination and source paths are the same");
        return;
    }
    std::lock_guard lock(workerLock);
    // The previous worker has cleared the flag and is at most reporting its result.
    if (worker.joinable()) {
        if (worker.get_id() == boost::this_thread::get_id())
            worker.detach();
        else
            worker.join();
    }
    if (&newTasks != &tasks) tasks = newTasks;
    try {
        worker = boost::thread(linuxhost::WithSignalStack([this, destination] { Run(destination); }));
    } catch (...) {
        busy.store(false);
        throw;
    }
}

void BasePlayerExport::Cancel() {
    std::lock_guard lock(workerLock);
    if (worker.joinable()) worker.interrupt();
}

void BasePlayerExport::Finish(int32_t kind, int32_t value, const char* text) {
    ExportError result;
    result.kind = kind;
    result.value = value;
    result.text = ExportResultText(text ? text : "", value);
    Completed(*this, result);
}

namespace {

// The first folder under "/" of the absolute destination: the stand-in for its drive.
bool DestinationRootExists(const std::filesystem::path& destination) {
    const std::filesystem::path absolute = std::filesystem::absolute(destination);
    auto it = absolute.begin();
    if (it == absolute.end()) return false;
    std::filesystem::path root = *it++;
    if (it != absolute.end()) root /= *it;
    std::error_code error;
    return std::filesystem::exists(root, error);
}

// A file-system failure of a full disk is reported as the free-space check reports it.
int32_t FileSystemKindOf(int32_t value) {
    return value == kExportValueDiskFull || value == kExportValueHandleDiskFull ? ExportDiskFull
                                                                                 : ExportFileSystemError;
}

}  // namespace

void BasePlayerExport::Run(const std::string& destinationText) {
    int32_t kind = ExportSucceeded;
    int32_t value = 0;
    std::string text;
    try {
        Started(*this);
        // An empty or reversed period is refused by both kinds of export alike, before anything
        // is written.
        for (const ExportTask& task : tasks)
            if (!task.FromTime.is_not_a_date_time() && !task.ToTime.is_not_a_date_time() &&
                !(task.FromTime < task.ToTime))
                throw ExportFailure(ExportNothingFound, kExportValueNotFound,
                                    "The period is empty: its start is not before its end");
        const std::filesystem::path destination(destinationText);
        if (destinationText.empty() || !DestinationRootExists(destination))
            throw ExportFailure(ExportNoDestination, kExportValueDevNotExist, "Destination path doesn't exists");
        OnBegin(destination);
        for (const ExportTask& task : tasks) ProcessTask(task, destination);
        OnEnd(destination);
    } catch (const boost::thread_interrupted&) {
        kind = ExportInterrupted;
        value = kExportValueCancelled;
        text = "Export interrupted";
    } catch (const ExportFailure& e) {
        kind = e.Kind();
        value = e.Value();
        text = e.what();
    } catch (const utils::FFmpegException& e) {
        // Container failures 1 to 4 are results 7 to 10, carrying the FFmpeg code; an unknown one
        // is still a failure.
        const int32_t failure = e.FailureKind();
        kind = failure >= 1 && failure <= 4 ? 6 + failure : ExportFailed;
        value = e.Code();
        text = e.what();
    } catch (const std::filesystem::filesystem_error& e) {
        value = ExportValueOf(e.code());
        kind = FileSystemKindOf(value);
        text = e.what();
    } catch (const boost::filesystem::filesystem_error& e) {
        value = ExportValueOf(std::error_code(e.code().value(), std::generic_category()));
        kind = FileSystemKindOf(value);
        text = e.what();
    } catch (const std::exception& e) {
        kind = ExportFailed;
        value = 1;
        text = e.what();
    } catch (...) {
        kind = ExportFailed;
        value = 1;
        text = "Export failed";
    }
    busy.store(false);
    try {
        Finish(kind, value, text.c_str());
    } catch (...) {
        // A receiver's failure must not end the process from a worker thread.
    }
}

}  // namespace Storage
