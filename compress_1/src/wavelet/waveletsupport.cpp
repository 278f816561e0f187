#include "compress_1/src/wavelet/waveletsupport.h"

#include <mutex>

#include "compress_1/src/codectags.h"
#include "log/halviklogger.h"
#include "misc/base/system_info.h"
#include "misc/memory/allocatorselection.h"
#include "platform/folders.h"
#include "platform/thread_id.h"

namespace wavelet {

namespace {
std::mutex g_folderLock;
std::string g_folder;
}  // namespace

std::string LibraryFolder() {
    {
        std::lock_guard<std::mutex> lock(g_folderLock);
        if (!g_folder.empty()) return g_folder;
    }
    return linuxhost::ProgramFolder();
}

void SetLibraryFolder(const std::string& folder) {
    std::string cleaned = folder;
    while (cleaned.size() > 1 && cleaned.back() == '/') cleaned.pop_back();
    std::lock_guard<std::mutex> lock(g_folderLock);
    g_folder = cleaned;
}

MFF::IAllocator* FrameAllocator() { return GetAllocator(GetAllocatorKind(), false); }

VideoFramePtr MakeOwnedFrame(const VideoFrame& source, AllocatorBlock block, uint32_t length) {
    VideoFramePtr result = CopyFrameHeader(source);
    result->m_pData = block.Release();
    result->m_nDataLen = length;
    result->m_bOwnData = true;
    return result;
}

void LogFreeMemoryStart(const void* self) {
    HalvikLog::CDebug* log = HalvikLog::MainLogger();
    if (log->IsEnabled(2))
        log->PrintRaw("FREEMEMORY in Decompressor (0x%08x) by thread %04d\n", AddressWord(self),
                      static_cast<int>(linuxhost::CurrentThreadId()));
}

void LogFreeMemoryEnd() {
    HalvikLog::CDebug* log = HalvikLog::MainLogger();
    if (log->IsEnabled(2))
        log->PrintRaw("process memory usage (%lu bytes)\n", static_cast<unsigned long>(GetProcessWorkingSet()));
}

}  // namespace wavelet
