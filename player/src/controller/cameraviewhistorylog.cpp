/*
 * Appends UTF-8 text to a log file whose stream stays open for the object's life. The constructor
 * makes the folder, opens the file and writes a start line; LogSelectedCameras builds a block and
 * hands it to Write. A failed open sets m_bError, which turns later LogSelectedCameras calls into
 * no-ops.
 */
#include "controller/cameraviewhistorylog.h"

#include <cerrno>
#include <cstring>

#include <QDateTime>
#include <QDir>
#include <QString>

#include "player/src/video/timehelpers.h"

namespace {

int64_t NowMs() { return QDateTime::currentMSecsSinceEpoch(); }

}  // namespace

CameraViewHistoryLog::CameraViewHistoryLog(const std::string& folder, const std::string& base)
    : m_path(QDir(QString::fromStdString(folder)).filePath(QString::fromStdString(base) + ".lh").toStdString()) {
    QDir().mkpath(QString::fromStdString(folder));
    m_stream.open(m_path, std::ios::out | std::ios::app | std::ios::binary);
    if (!m_stream) {
        m_bError = true;
        // Read straight after the failed open, before another call can change errno.
        m_error = std::strerror(errno);
        return;
    }
    Write(L"TarvisPlayer start date: " + utils::FormatTimeW(NowMs()) + L"\n\n");
}

void CameraViewHistoryLog::LogSelectedCameras(const std::vector<Camera>& cameras) {
    if (m_bError) return;
    std::wstring block = L"Selected cameras: count = " + std::to_wstring(cameras.size()) + L", date: " +
                         utils::FormatTimeW(NowMs()) + L"\n";
    for (const Camera& camera : cameras)
        block += L"id = " + camera.id + L", name = " + camera.name + L", startTime = " + camera.startTime + L"\n";
    block += L"\n";
    Write(block);
}

void CameraViewHistoryLog::Write(const std::wstring& text) {
    const QByteArray bytes = QString::fromStdWString(text).toUtf8();
    m_stream.write(bytes.constData(), bytes.size());
    // Flushing per block keeps finished blocks out of the stream's buffer, where a crash would
    // lose them.
    m_stream.flush();
}
