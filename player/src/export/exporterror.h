#pragma once
// The one result of an export run, the failure that carries its kind, and the result kinds.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>

namespace Storage {

enum ExportKind : int32_t {
    ExportSucceeded = 0,
    ExportInterrupted = 1,
    ExportDiskFull = 2,
    ExportNoDestination = 3,
    ExportFileSystemError = 4,
    ExportSamePath = 5,
    ExportNothingFound = 6,
    // 7 to 10: container-export failures.
    ExportFailed = 11,
};

// Windows error numbers the results carry.
enum ExportErrorValue : int32_t {
    kExportValueNone = 0,
    kExportValueInvalidData = 13,
    kExportValueHandleDiskFull = 39,
    kExportValueDevNotExist = 55,
    kExportValueDiskFull = 112,
    kExportValueSameDrive = 143,
    kExportValueBusy = 170,
    kExportValueCancelled = 240,
    kExportValueNotFound = 1168,
};

struct ExportError {
    int32_t kind = ExportSucceeded;
    std::string text;
    int32_t value = 0;
};

// Raised inside a run with the kind and value it ends in; the kind never comes from a thread's last
// error, which is stale here.
class ExportFailure : public std::runtime_error {
public:
    ExportFailure(int32_t kind, int32_t value, const std::string& text)
        : std::runtime_error(text), m_kind(kind), m_value(value) {}
    int32_t Kind() const { return m_kind; }
    int32_t Value() const { return m_value; }

private:
    int32_t m_kind;
    int32_t m_value;
};

// The system wording of a Windows error number, without a line break; "Unknown error N" when none.
std::string ExportValueText(int32_t value);
// "text: system wording", or the system wording alone for an empty text.
std::string ExportResultText(const std::string& text, int32_t value);
// A std::error_code of a file-system failure as a Windows error number (1 when it has none).
int32_t ExportValueOf(const std::error_code& code);

}  // namespace Storage
