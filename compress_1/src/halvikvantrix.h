#pragma once
// The bridge to the codec-pack host library: finds and loads the host once per process,
// obtains its converter manager and drives one converter under its own lock.
#include <cstdint>
#include <mutex>
#include <string>

#include <boost/shared_ptr.hpp>

#include "compress_1/src/contract/mcsdk.h"

class HalvikVantrix {
public:
    // The host library's file name.
    static constexpr const char* kHostFileName = "MediaConverterManager.so";

    explicit HalvikVantrix(const std::string& preferredCodec);
    ~HalvikVantrix();
    HalvikVantrix(const HalvikVantrix&) = delete;
    HalvikVantrix& operator=(const HalvikVantrix&) = delete;

    // A new buffer the caller releases, or null.
    MFF::IMultimediaBuffer* Convert(MFF::IMultimediaBuffer* input, const std::string& targetType,
                                    MFF::IMultimediaFrameFactory* factory, uint32_t parameter);
    void ResetConverter();
    void DropConverter();

    bool HasManager() const { return static_cast<bool>(m_manager); }
    std::string GetPreferredCodec();

    // Live bridges in the process, and whether the host library is loaded now.
    static int LiveBridges();
    static bool IsHostLoaded();
    // Tests and portable runs: the folder the search takes as the program's (empty: the real one).
    static void SetProgramFolderOverride(const std::string& folder);

private:
    void CreateConverter(MFF::IMultimediaBuffer* input, const std::string& targetType,
                         MFF::IMultimediaFrameFactory* factory);

    std::string m_sPreferredCodec;
    boost::shared_ptr<MCSDK::IMediaConverterManager> m_manager;
    MCSDK::IMediaConverter* m_converter = nullptr;
    std::string m_sTarget;
    std::recursive_timed_mutex m_lock;
};
