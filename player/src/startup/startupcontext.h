#pragma once
// What the start-up rows build and what teardown releases, owned by main's frame.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace HalvikLog {
class CDebug;
}

namespace startup {

class StartupContext {
public:
    StartupContext();
    ~StartupContext();
    StartupContext(const StartupContext&) = delete;
    StartupContext& operator=(const StartupContext&) = delete;

    // Builds the application object in the caller's frame (its row); empty: none.
    std::function<void()> createApplicationObject;
    // Takes every row line instead of the log (tests, benchmarks); empty: the main log channel.
    std::function<void(std::string_view line)> lineSink;

    // Row lines go to the sink, else to the main channel once it exists; held until then.
    void Log(std::string_view line);
    // The main channel now exists: held lines are written to it.
    void SetLogChannel(HalvikLog::CDebug* channel);
    HalvikLog::CDebug* LogChannel() const { return m_pLogChannel; }

    bool m_bCrashHandlerInstalled = false;

private:
    HalvikLog::CDebug* m_pLogChannel = nullptr;
    std::vector<std::string> m_heldLines;
};

}  // namespace startup
