#pragma once
// Which cameras were opened, and when: an append-only UTF-8 text file in the application data
// folder, opened once per controller with a start line, one block per load.
#include <fstream>
#include <string>
#include <vector>

class CameraViewHistoryLog {
public:
    struct Camera {
        std::wstring id;
        std::wstring name;
        std::wstring startTime;  // local time, "%d-%m-%yT%H:%M:%S"
    };

    // Opens "<folder>/<base>.lh" for appending and writes the start line; on failure the log
    // keeps the reason and writes nothing.
    CameraViewHistoryLog(const std::string& folder, const std::string& base);

    bool IsOpen() const { return !m_bError; }
    const std::string& ErrorText() const { return m_error; }
    const std::string& Path() const { return m_path; }

    // One "Selected cameras" block, written in one go.
    void LogSelectedCameras(const std::vector<Camera>& cameras);

private:
    void Write(const std::wstring& text);

    std::string m_path;
    std::ofstream m_stream;
    bool m_bError = false;
    std::string m_error;
};
