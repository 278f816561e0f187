#pragma once
// A private PulseAudio server for one test: its own runtime folder, one null sink at 48 kHz
// whose monitor can be recorded, and nothing shared with the machine's sound. The process's
// sound clients are pointed at it (or, for a test without a server, at a socket that does not
// exist) before the first output is made. The server and the recorder are stopped by their pids.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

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

// Samples of a 16-bit WAV as parec writes it (the data chunk runs to the end of the file).
inline std::vector<int16_t> WavSamples(const std::string& path, int& channels, int& rate) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    channels = rate = 0;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        uint32_t size;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (id == "fmt " && at + 24 <= bytes.size()) {
            uint16_t c, bits;
            uint32_t r;
            std::memcpy(&c, bytes.data() + at + 10, 2);
            std::memcpy(&r, bytes.data() + at + 12, 4);
            std::memcpy(&bits, bytes.data() + at + 22, 2);
            if (bits != 16) return {};
            channels = c;
            rate = static_cast<int>(r);
        }
        if (id == "data") {
            std::vector<int16_t> samples((bytes.size() - at - 8) / 2);
            std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

// Seconds from the first to the last sample louder than `threshold` (0 when all is quieter).
inline double SoundSeconds(const std::vector<int16_t>& samples, int channels, int rate, int threshold = 1000) {
    const auto loud = [threshold](int16_t s) { return s > threshold || s < -threshold; };
    const auto begin = std::find_if(samples.begin(), samples.end(), loud);
    const auto end = std::find_if(samples.rbegin(), samples.rend(), loud).base();
    if (begin >= end || channels <= 0 || rate <= 0) return 0;
    return static_cast<double>(end - begin) / channels / rate;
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
        // Should this process die without its destructors (an abort), the server goes with it.
        const std::string server = std::to_string(m_pid);
        std::system(("sh -c 'while kill -0 " + std::to_string(::getpid()) + " 2>/dev/null; do sleep 1; done; " +
                     "[ \"$(cat /proc/" + server + "/comm 2>/dev/null)\" = pulseaudio ] && kill " + server +
                     "' >/dev/null 2>&1 &")
                        .c_str());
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
