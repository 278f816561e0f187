/*
 * Stores a map of masking trajectories as one file and reads it back, with three encodings tried
 * in the same order both ways: binary, JSON, message parameter text. An exception from one
 * encoding is the signal to try the next, so encoding errors and write errors take the same route.
 * The file carries no marker of the encoding used; the reader finds it by elimination.
 */
#include "filesystem/masking/maskingfileserializer.h"

#include <cstring>
#include <exception>
#include <sstream>
#include <stdexcept>

#include "client/msg.h"
#include "filesystem/masking/masking_log.h"
#include "filesystem/masking/maskingbinaryformat.h"
#include "filesystem/masking/maskingjson.h"
#include "filesystem/masking/maskingmsg.h"
#include "platform/files/atomic_file.h"

namespace {

// Turns a failed write into an exception, so that the catch blocks of Serialize handle it like a
// failed encoding. A write error such as a full disk is therefore logged once for each form tried.
void WriteOrThrow(const std::string& path, const std::string& bytes) {
    int error = 0;
    if (!linuxhost::ReplaceFileAtomically(path, bytes.data(), bytes.size(), error)) {
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
    }
}

}  // namespace

bool ExportMaskingFileSerializer::Serialize(const std::string& path, const MaskingTrajectoryMap& map) {
    try {
        WriteOrThrow(path, ExportMaskingBinarySerializer::Serialize(map));
        return true;
    } catch (const std::exception& e) {
        Masking::Log(Masking::LogLevel::Error, "ExportMaskingFileSerializer::Serialize exception:%s", e.what());
    }
    try {
        WriteOrThrow(path, ExportMaskingJsonSerializer::Serialize(map));
        return true;
    } catch (const std::exception& e) {
        Masking::Log(Masking::LogLevel::Error, "ExportMaskingJsonSerializer::Serialize exception:%s", e.what());
    }
    try {
        Msg message("", "", "");
        ExportMaskingMsgSerializer::Write(message, map, MsgCoordinateScale::Standard());
        // The parameter text alone, so that the reader's parameter parser takes it back whole.
        WriteOrThrow(path, message.ToText(true, true));
        return true;
    } catch (const std::exception& e) {
        Masking::Log(Masking::LogLevel::Error, "ExportMaskingMsgSerializer::Write exception:%s", e.what());
    }
    return false;
}

MaskingTrajectoryMap ExportMaskingFileSerializer::Deserialize(const std::vector<uint8_t>& bytes) {
    try {
        return ExportMaskingBinarySerializer::Deserialize(bytes.data(), bytes.size());
    } catch (const std::exception& e) {
        Masking::Log(Masking::LogLevel::Error, "ExportMaskingBinarySerializer::Deserialize error:%s", e.what());
    }
    // Both text readers work on this copy of the same bytes; nothing the binary reader did carries
    // over.
    const std::string text(bytes.begin(), bytes.end());
    try {
        std::istringstream input(text);
        return ExportMaskingJsonSerializer::Deserialize(input);
    } catch (const std::exception& e) {
        Masking::Log(Masking::LogLevel::Error, "ExportMaskingJsonSerializer::Deserialize error:%s", e.what());
    }
    Msg message("", "", "");
    message.SetParamsFromText(text.c_str());
    // The scale has to match the one Serialize passes to Write, or coordinates would come back
    // changed.
    return ExportMaskingMsgSerializer::Read(message, MsgCoordinateScale::Standard());
}

MaskingTrajectoryMap ExportMaskingFileSerializer::Deserialize(const std::string& path) {
    std::vector<uint8_t> bytes;
    uint64_t size = 0;
    int error = 0;
    const linuxhost::ReadStatus status = linuxhost::ReadWholeFile(path, kMaxFileSize, bytes, size, error);
    // A missing file is a normal case and is not logged: a day file that is about to be created is
    // first read through here.
    if (status == linuxhost::ReadStatus::Missing) return {};
    if (status != linuxhost::ReadStatus::Ok) {
        Masking::Log(Masking::LogLevel::Error, "ExportMaskingFileSerializer::Deserialize %s: cannot read (%s)",
                     path.c_str(), std::strerror(error));
        return {};
    }
    return Deserialize(bytes);
}
