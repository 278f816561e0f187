/*
 * Gives an export result its wording and its Windows error number. BasePlayerExport passes the
 * codes of file-system exceptions through ExportValueOf, and its Finish then joins the failure
 * text with the wording of the number.
 */
#include "player/src/export/exporterror.h"

#include <system_error>

#include "platform/text/win_errors.h"

namespace Storage {

std::string ExportValueText(int32_t value) {
    // The values the export itself chooses keep the wording users of the original program know.
    switch (value) {
    case 0: return "The operation completed successfully.";
    case 39: return "The disk is full.";
    case 55: return "The specified network resource or device is no longer available.";
    case 112: return "There is not enough space on the disk.";
    case 143: return "The system cannot join or substitute a drive to or for a directory on the same drive.";
    case 170: return "The requested resource is in use.";
    case 240: return "The session was canceled.";
    case 1168: return "Element not found.";
    default: break;
    }
    // Zero was answered above, so only negative numbers skip the lookup: -5 gives "Unknown error
    // -5".
    std::string text = value > 0 ? linuxhost::WindowsErrorText(static_cast<uint32_t>(value)) : std::string();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (text.empty()) text = "Unknown error " + std::to_string(value);
    return text;
}

std::string ExportResultText(const std::string& text, int32_t value) {
    if (text.empty()) return ExportValueText(value);
    return text + ": " + ExportValueText(value);
}

// Codes of the generic and system categories are taken as errno values and mapped; those of
// another category pass through unchanged. 1 stands in wherever no number is found, so a failure
// is never reported with the value 0, which reads as success.
int32_t ExportValueOf(const std::error_code& code) {
    if (!code) return 1;
    if (code.category() == std::generic_category() || code.category() == std::system_category()) {
        const uint32_t mapped = linuxhost::WindowsErrorFromErrno(code.value());
        return mapped != 0 ? static_cast<int32_t>(mapped) : 1;
    }
    return code.value() != 0 ? code.value() : 1;
}

}  // namespace Storage
