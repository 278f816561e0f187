/*
 * Builds the locale anew on each call, while the once flag limits repeated failures, across
 * threads too, to one log line.
 */
#include "gui/userlocale.h"

#include <exception>
#include <mutex>

#include "log/halviklogger.h"

std::locale UserLocale() {
    try {
        return std::locale("");
    } catch (const std::exception&) {
        static std::once_flag logged;
        std::call_once(logged, [] { HALVIK_LOG_INFO("Times are written in the C locale: the user's locale is not installed"); });
        return std::locale::classic();
    }
}
