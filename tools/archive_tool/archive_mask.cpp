// archive_tool mask: puts, updates, erases and reads privacy masks through the engine's command
// interface (PUT_MASK, UPDATE_MASK, DELETE_MASK) and its masked-areas request, and prints the
// reply the engine sends later.
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "client/msg.h"
#include "client/videofrm.h"
#include "tool_mount.h"
#include "filesystem/engine/filesystem.h"
#include "filesystem/masking/exportmaskingmanager.h"
#include "filesystem/masking/maskingjson.h"
#include "filesystem/masking/enginemasks.h"
#include "filesystem/masking/maskingmsg.h"
#include "filesystem/masking/maskingreply.h"
#include "filesystem/masking/maskingtime.h"
#include "filesystem/reading/commanddispatcher.h"
#include "platform/memory/process_memory.h"
#include "misc/time/timetext.h"
#include "tools/common/tool_cli.h"

// Sends one mask request to a mounted engine and waits for the answer, which comes later through a
// callback. The request is built in full first, as a message line for put, update and erase or as
// a pair of times for get. The callback stores the reply under a mutex and wakes the waiting main
// flow, which takes the engine down before it reads the reply without a lock. The reply is printed
// as a message line before its trajectories are taken out of it, and those follow as JSON.
int RunMaskCommand(int argc, char** argv);

namespace {

const char* kMaskUsage =
    "usage: archive_tool mask put|update|erase|get SOURCE --camera N [options]\n"
    "  SOURCE: a volume folder, or several joined with '|'\n"
    "  put, update: --file F   the trajectories as a masking JSON document; a box coordinate\n"
    "               that has no code on the message scale (NaN, inf, 1e308) is refused (exit 2)\n"
    "  erase:       --id ID    an object id to erase (repeat for more)\n"
    "  get:         --from T [--to T]   times \"YYYY-MM-DD HH:MM:SS[.mmm]\" (local, or UTC with Z);\n"
    "               no --to: up to now\n"
    "  --no-video-subfolder    volumes keep their hour folders at the top\n"
    "prints the reply's line, then its trajectories as a masking JSON document;\n"
    "  -h, --help              this text\n"
    "exits 0 when a reply came without \"error\", 1 otherwise, 2 for bad usage\n";

constexpr const char* kProgram = "archive_tool mask";

// The engine's request carries local calendar times.
bool LocalTss(const std::string& text, TSS& out, std::string& error) {
    int64_t utcMs = 0;
    if (!CalendarTime::ParseTimeText(text, utcMs, error)) return false;
    // Moves the count from the Unix epoch to the calendar's own: 1970-01-01 00:00:00Z parses to 0
    // and becomes kUnixEpochMs. The sum is made signed, so that an earlier, negative time is added
    // correctly before the cast.
    CalendarTime::FromMilliseconds(out, static_cast<uint64_t>(utcMs + static_cast<int64_t>(CalendarTime::kUnixEpochMs)));
    return true;
}

// Would the message reader give back this name, and end this value at the writer's ">"?
bool IsWritableName(std::string_view name) {
    // Names of 1 to 100 characters can pass. '<' is refused because it ends the name in the
    // written form. "chunks:0" is refused too, while plain "chunks" passes, as substr(0, 7) then
    // gives just its six characters.
    return !name.empty() && name.size() <= 100 && name.find('<') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos && name.substr(0, 7) != "chunks:";
}

// The message's sorted text form, written as it goes: a reply of many boxes would double in
// memory as one text.
class LinePrinter {
public:
    // The 512 bytes are slack for the item that carries the text past the flush mark; a longer one
    // makes the buffer grow.
    explicit LinePrinter(std::ostream& out) : m_out(out) { m_text.reserve(kFlushAt + 512); }
    // What is still buffered is written here, so the line is complete only once the printer has
    // left scope.
    ~LinePrinter() { Flush(); }
    // A copy would hold the same buffered text and write it a second time.
    LinePrinter(const LinePrinter&) = delete;
    LinePrinter& operator=(const LinePrinter&) = delete;
    // Call once, before the first Item. A head for camera 3 followed by two items reads
    // CAM|3|ACTION|a<1>,b<2>.
    void Head(const Msg& message) {
        m_text += message.m_sSourceType;
        m_text += '|';
        m_text += message.m_sSourceId;
        m_text += '|';
        m_text += message.m_sAction;
        m_text += '|';
    }
    void Item(std::string_view name, std::string_view value) {
        // A refused pair is dropped before the comma is written, so no empty place is left in the
        // list.
        if (!IsWritableName(name) || !IsWritableMessageValue(value)) return;
        if (!m_first) m_text += ',';
        m_first = false;
        m_text += name;
        m_text += '<';
        m_text += value;
        m_text += '>';
        if (m_text.size() >= kFlushAt) Flush();
    }

private:
    static constexpr std::size_t kFlushAt = 1 << 20;
    // Leaves m_first alone: the comma between two items is still needed when a flush falls between
    // them.
    void Flush() {
        m_out.write(m_text.data(), static_cast<std::streamsize>(m_text.size()));
        m_text.clear();
    }
    std::ostream& m_out;
    std::string m_text;
    bool m_first = true;
};

void PrintLine(std::ostream& out, const Msg& message) {
    LinePrinter line(out);
    line.Head(message);
    // A compact reply has to list its boxes itself, since they are not held as message parameters.
    // Both walks go in name order, so the line keeps one order either way.
    if (const auto* compact = dynamic_cast<const MaskingReplyEvent*>(&message)) {
        compact->ForEachParameterInNameOrder([&](std::string_view name, std::string_view value) { line.Item(name, value); });
        return;
    }
    ForEachParameterInNameOrder(message, [&](const std::string& name, const std::string& value) { line.Item(name, value); });
}

}  // namespace

static int RunMask(int argc, char** argv) {
    if (ToolCli::WantsHelp(argc, argv)) return ToolCli::PrintHelp(kMaskUsage, true);
    std::string action;
    std::string source;
    std::string file;
    std::string from;
    std::string to;
    std::vector<std::string> ids;
    int camera = -1;
    bool noVideoSubfolder = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const bool takesValue = a == "--camera" || a == "--file" || a == "--id" || a == "--from" || a == "--to";
        if (takesValue && i + 1 >= argc) return ToolCli::MissingValue(kProgram, a);
        auto next = [&]() -> std::string { return argv[++i]; };
        if (a == "--camera") camera = std::atoi(next().c_str());
        else if (a == "--file") file = next();
        else if (a == "--id") ids.push_back(next());
        else if (a == "--from") from = next();
        else if (a == "--to") to = next();
        else if (a == "--no-video-subfolder") noVideoSubfolder = true;
        else if (!a.empty() && a[0] == '-') return ToolCli::UnknownOption(kProgram, a);
        else if (action.empty()) action = a;
        else if (source.empty()) source = a;
        else return ToolCli::UsageError(kProgram, "unexpected argument '" + a + "'");
    }
    const bool writes = action == "put" || action == "update";
    // After this check the action is one of four words, which lets the later choices treat what is
    // neither put nor update as an erase once get is set apart.
    if (action != "put" && action != "update" && action != "erase" && action != "get")
        return ToolCli::UsageError(kProgram, action.empty() ? std::string("no action given (put, update, erase, get)")
                                                            : "unknown action '" + action + "'");
    if (source.empty()) return ToolCli::UsageError(kProgram, "no SOURCE given");
    if (camera < 0) return ToolCli::UsageError(kProgram, "no camera given (--camera N)");
    if (writes && file.empty()) return ToolCli::UsageError(kProgram, action + " needs --file F");
    if (action == "get" && from.empty()) return ToolCli::UsageError(kProgram, "get needs --from T");

    // The request is built before the archive is mounted: bad input changes nothing.
    std::string command;
    if (writes) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            return ToolCli::Failure(kProgram, "cannot read --file '" + file + "'");
        }
        MaskingTrajectoryMap map;
        // Caught here rather than in RunMaskCommand so that a malformed document gives exit code
        // 2, not 1.
        try {
            map = ExportMaskingJsonSerializer::Deserialize(in);
        } catch (const std::exception& e) {
            std::cerr << file << ": " << e.what() << "\n";
            return 2;
        }
        // A coordinate without a code on the message scale (NaN, inf, 1e308) cannot be sent.
        for (const auto& [id, trajectory] : map) {
            for (const auto& [time, box] : trajectory.boxes) {
                // Tested on the same scale that Line() encodes with below; the two must stay
                // alike. One box that fails refuses the whole file.
                if (CanSendBox(box, MsgCoordinateScale::Standard())) continue;
                std::cerr << "error: " << file << ": object " << id << ", box at " << MaskingTime::ToText(time)
                          << ": coordinates x=" << box.x << " y=" << box.y << " w=" << box.w << " h=" << box.h
                          << " cannot be sent\n";
                return 2;
            }
        }
        // Written straight as text: a day of boxes would take many times its size as message parameters.
        command = ExportMaskingMsgSerializer::Line("CAM", std::to_string(camera),
                                                   action == "put" ? "PUT_MASK" : "UPDATE_MASK", map,
                                                   MsgCoordinateScale::Standard());
    } else if (action == "erase") {
        Msg request("CAM", std::to_string(camera).c_str(), "DELETE_MASK");
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // Two ids go in as trajectory.0 and trajectory.1 with trajectories.count 2; without
            // --id the count is 0.
            request.SetParam(("trajectory." + std::to_string(i)).c_str(), ids[i].c_str());
        }
        request.SetParamInt(std::string("trajectories.count"), static_cast<int32_t>(ids.size()));
        command = request.ToLine(true, true);
    }
    TSS fromTime{};
    TSS toTime{};
    if (action == "get") {
        std::string error;
        if (!LocalTss(from, fromTime, error) || (!to.empty() && !LocalTss(to, toTime, error)))
            return ToolCli::UsageError(kProgram, error);
    }

    auto engine = MountForTool(source, FileSystem::WritesCommands, noVideoSubfolder);
    if (!engine) return 1;

    std::mutex mutex;
    std::condition_variable arrived;
    ExportMaskingManager::MsgPtr reply;
    // May run while the main flow waits below, hence the lock. A later event replaces an earlier
    // one.
    auto onReply = [&](const ExportMaskingManager::MsgPtr& event) {
        std::lock_guard lock(mutex);
        reply = event;
        arrived.notify_all();
    };
    // Installed before the request is handed over, so that a quick reply finds its receiver.
    engine->SetArchiveEventReceiver(onReply);
    // The reply is read here through its own class; its boxes need not become message parameters.
    engine->Masks().Manager().SetCompactReplies(true);

    int32_t handed = 0;
    std::string error;
    if (action == "get") {
        // Despite its name, the call here asks for the masks of a period; it is given the receiver
        // directly.
        handed = engine->PutMask(camera, fromTime, toTime, onReply);
    } else {
        // The three commands go in through the engine's command interface, as a client sends them.
        const int32_t code = action == "put"      ? Halvik_FS::PUT_MASK
                             : action == "update" ? Halvik_FS::UPDATE_MASK
                                                  : Halvik_FS::DELETE_MASK;
        boost::intrusive_ptr<VideoFrame> frame(new VideoFrame("", camera), false);
        frame->m_sFileId = std::move(command);
        handed = engine->ExecuteCommand("archive_tool", frame, code, nullptr, -1, 0, &error);
        // The engine keeps its own copy of the request.
        frame.reset();
    }
    if (!handed) {
        std::cerr << "not handed over" << (error.empty() ? "" : ": " + error) << "\n";
        return 1;
    }
    {
        // The lock ends with this block. Held any longer, it would block a callback that the
        // engine waits for in engine.reset().
        std::unique_lock lock(mutex);
        // The condition is tested before the first sleep, so a reply that came during the
        // hand-over is not missed.
        arrived.wait_for(lock, std::chrono::seconds(120), [&] { return reply != nullptr; });
    }
    // The engine waits for its jobs as it goes, before the reply's receiver leaves scope.
    engine.reset();
    // Tested after the engine is gone, so a reply that came after the 120 seconds, while the
    // engine finished its jobs, still counts.
    if (!reply) {
        std::cerr << "no reply\n";
        return 1;
    }
    PrintLine(std::cout, *reply);
    std::cout << "\n";
    // Read now, as the reply is released before the exit code is chosen. An error still lets the
    // trajectories be printed.
    const bool failed = reply->HasParam("error");
    // The reply gives way to its trajectories as they are read, and its memory goes back.
    auto* compact = dynamic_cast<MaskingReplyEvent*>(reply.get());
    MaskingTrajectoryMap trajectories = compact ? compact->Take(MsgCoordinateScale::Standard())
                                                : ExportMaskingMsgSerializer::Take(*reply, MsgCoordinateScale::Standard());
    reply.reset();
    // Has to follow the release of the reply, whose memory could not go back before.
    linuxhost::ReturnFreeMemory();
    ExportMaskingJsonSerializer::Serialize(trajectories, std::cout);
    return failed ? 1 : 0;
}

// Turns a standard exception that leaves RunMask into a message on stderr and exit code 1.
int RunMaskCommand(int argc, char** argv) {
    try {
        return RunMask(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
}
