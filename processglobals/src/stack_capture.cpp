/*
 * Captures the calling thread's stack as raw addresses and later turns such a list into readable
 * text. Capture stays cheap by storing addresses only, leaving the symbol and source lookups to
 * Describe. Both run under the same mutex.
 */
#include <boost/stacktrace.hpp>
#include <cinttypes>
#include <cstdio>

#include "live_object_traces.h"
#include "platform/process/process_handle.h"

namespace pg {

namespace {

// Each thread formats its reports in a buffer of its own.
std::string& ThreadTextBuffer()
{
    thread_local std::string buffer;
    return buffer;
}

// Pads to 16 upper-case hexadecimal digits: 0x4010 becomes "0000000000004010".
std::string PointerText(uint64_t address)
{
    char text[24];
    std::snprintf(text, sizeof text, "%016" PRIX64, address);
    return text;
}

}  // namespace

std::deque<uint64_t> StackCapture::Capture()
{
    std::lock_guard lock(m_mutex);
    m_bInitialised = true;
    std::deque<uint64_t> stack;
    for (const boost::stacktrace::frame& frame : boost::stacktrace::stacktrace())
        stack.push_back(reinterpret_cast<uint64_t>(frame.address()));
    return stack;
}

std::string StackCapture::Describe(const std::deque<uint64_t>& stack)
{
    std::lock_guard lock(m_mutex);
    std::string& text = ThreadTextBuffer();
    text.clear();
    // Until the first Capture, any stack is described as empty text.
    if (!m_bInitialised)
        return {};
    size_t index = 0;
    for (uint64_t address : stack) {
        boost::stacktrace::frame frame(reinterpret_cast<boost::stacktrace::frame::native_frame_ptr_t>(address));
        // A named frame prints the start of its symbol, not the captured address; the raw address
        // appears only when no symbol or name is found.
        const void* symbol = linuxhost::SymbolStartOf(reinterpret_cast<const void*>(address));
        const bool known = symbol != nullptr;
        std::string name = known ? frame.name() : std::string();
        text += "Frame " + std::to_string(index++);
        if (known && !name.empty()) {
            if (name.size() > 2000)
                name.resize(2000);
            text += ": " + name + " (0x" + PointerText(reinterpret_cast<uint64_t>(symbol)) + ")\n";
        } else {
            text += ": Unknown (0x" + PointerText(address) + ")\n";
        }
        const std::string file = frame.source_file();
        if (!file.empty())
            text += "\tFile: " + file + " Line: " + std::to_string(frame.source_line()) + "\n";
    }
    // Copied before the clear, because text refers to the thread's reusable buffer.
    std::string result = text;
    text.clear();
    return result;
}

}  // namespace pg
