#pragma once
// A private PulseAudio server for one test: its own runtime folder, one null sink at 48 kHz
// whose monitor can be recorded, and nothing shared with the machine's sound. The process's
// sound clients are pointed at it (or, for a test without a server, at a socket that does not
// exist) before the first output is made. The server and the recorder are stopped by their pids.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "program_run.h"

namespace pulsetest {

// Whether the process `pid` still runs (a zombie left to a parent that does not reap counts as gone).
inline bool ProcessRuns(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, name, state;
    if (!(status >> pidText >> name >> state)) return false;
    return state != "Z" && state != "X";
}

inline void StopProcess(pid_t pid, int signal) {
    if (pid <= 0) return;
    ::kill(pid, signal);
    for (int i = 0; i < 300 && ProcessRuns(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ProcessRuns(pid)) ::kill(pid, SIGKILL);
}

class PulseServer {
public:
    // Points the process's sound clients into a fresh folder; Start() runs a server there.
    PulseServer() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pulse-runtime-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) m_dir = pattern;  // mode 0700
        std::ofstream(m_dir / "client.conf") << "autospawn = no\n";
        ::setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
        ::setenv("PULSE_RUNTIME_PATH", (m_dir / "pulse").c_str(), 1);
        ::setenv("PULSE_CLIENTCONFIG", (m_dir / "client.conf").c_str(), 1);
        ::setenv("PULSE_SERVER", ("unix:" + (m_dir / "pulse" / "native").string()).c_str(), 1);
    }
    ~PulseServer() {
        StopRecording();
        StopProcess(m_pid, SIGTERM);
        std::error_code ec;
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
    }
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    static bool Available() {
        return program_run::QuietShell("command -v pulseaudio") == 0 && program_run::QuietShell("command -v parec") == 0;
    }

    // True once the server answers. As root the server only warns that it is meant for --system.
    bool Start() {
        const std::string command =
            "pulseaudio -n --daemonize=yes --system=no --exit-idle-time=-1 --disallow-exit "
            "-L 'module-null-sink sink_name=null rate=48000' -L module-native-protocol-unix >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) return false;
        std::ifstream pidFile(m_dir / "pulse" / "pid");
        if (!(pidFile >> m_pid)) return false;
        for (int i = 0; i < 200; ++i) {
            if (std::system("pactl info >/dev/null 2>&1") == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Records the null sink's monitor into `wav` until StopRecording.
    bool Record(const std::string& wav) {
        const std::string out =
            program_run::Output("parec -d null.monitor --rate=48000 --channels=2 --format=s16le --file-format=wav " +
                                program_run::Quote(wav) + " >/dev/null 2>&1 & echo $!");
        m_recorder = std::atoi(out.c_str());
        // The recorder has connected once the server lists its stream.
        for (int i = 0; i < 200; ++i) {
            if (!program_run::Output("pactl list short source-outputs").empty()) {
                // Its first fragment of silence marks that it records.
                for (int j = 0; j < 200 && std::filesystem::file_size(wav) < 4096; ++j)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return m_recorder > 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    void StopRecording() {
        StopProcess(m_recorder, SIGINT);
        m_recorder = 0;
    }

    pid_t Pid() const { return m_pid; }

private:
    std::filesystem::path m_dir;
    pid_t m_pid = 0;
    pid_t m_recorder = 0;
};

}  // namespace pulsetest
