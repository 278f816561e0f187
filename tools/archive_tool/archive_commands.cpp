// archive_tool delete|protect|unprotect|hide|unhide|bookmark|unbookmark|write-bookmarks: one
// explicit command through the engine's command interface, at write level 1 (0 with
// --read-only). archive_tool reindex --maintenance: rebuilds every volume's indexes at level 2.
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "client/msg.h"
#include "client/videofrm.h"
#include "tool_mount.h"
#include "tools/archive_tool/engine_time.h"
#include "misc/time/timetext.h"
#include "filesystem/commands/archivecommands.h"
#include "filesystem/engine/filesystem.h"
#include "filesystem/reading/commanddispatcher.h"
#include "tools/common/tool_cli.h"

// Runs one archive command in a single pass: the arguments fill local variables, the checks refuse
// wrong combinations, the times are rewritten as engine text, and only then is the archive
// mounted. Reindexing works on the mounted engine directly. The other commands become a text in a
// frame's m_sFileId, which ExecuteCommand takes together with a numeric code, while a handler
// installed around that call forwards to ArchiveCommands. A failed mount or a refused command
// gives exit code 1, success gives 0.
int RunArchiveCommand(int argc, char** argv);

namespace {

const char* kCommandUsage =
    "usage: archive_tool delete|protect|unprotect|hide|unhide|bookmark|unbookmark|unbookmark-period|\n"
    "                    write-bookmarks [options] SOURCE\n"
    "       archive_tool reindex --maintenance [--no-video-subfolder] SOURCE\n"
    "  --camera N            the record's camera\n"
    "  --time T              the record at or after T (bookmarks: begin); required: a missing time\n"
    "                        is refused, a time that is not in the form below is a command-line mistake\n"
    "  --time2 T             end of a bookmark or of an unbookmarked period\n"
    "  --comment TEXT        bookmark comment;  --color N;  --unprotected  (bookmark keeps records as they are)\n"
    "  --read-only           archive write level 0: the command must be refused\n"
    "  --maintenance         archive write level 2 (reindex only)\n"
    "  --no-video-subfolder  the volume folder itself holds the archive\n"
    "  -h, --help            this text\n"
    "SOURCE: an archive folder, or several volume folders joined with '|'.\n"
    "T is written like every time of the tools (below); the tool hands the archive engine its own\n"
    "local-time text, so the archive's stored files keep their form.\n"
    "Prints \"ok\" on stdout; a refusal goes to stderr as \"failed: REASON\".\n";

constexpr const char* kProgram = "archive_tool";

}  // namespace

int RunArchiveCommand(int argc, char** argv) {
    if (ToolCli::WantsHelp(argc, argv)) return ToolCli::PrintHelp(kCommandUsage, true);
    const std::string command = argv[1];
    std::string source, time1, time2, comment;
    int camera = -1;
    int color = 0;
    bool unprotected = false, readOnly = false, maintenance = false, noVideoSubfolder = false;
    // Kept apart from the texts so that an empty value, as in --time "", still goes to the parser
    // instead of counting as a missing time.
    bool timeGiven[2] = {false, false};
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const bool takesValue = a == "--camera" || a == "--time" || a == "--time2" || a == "--comment" || a == "--color";
        // This one test covers every option that takes a value, so next() can step forward without
        // a bounds check. A new option with a value must be added to takesValue as well.
        if (takesValue && i + 1 >= argc) return ToolCli::MissingValue(kProgram, a);
        // Moves i onto the value, and the loop's own ++i then steps past it: with --camera at
        // index 2, the value is read from index 3 and the loop goes on at 4.
        auto next = [&]() -> std::string { return argv[++i]; };
        auto takeTime = [&](std::string& into, bool& given) {
            into = next();
            given = true;
        };
        if (a == "--camera") camera = std::atoi(next().c_str());
        else if (a == "--time") takeTime(time1, timeGiven[0]);
        else if (a == "--time2") takeTime(time2, timeGiven[1]);
        else if (a == "--comment") comment = next();
        else if (a == "--color") color = std::atoi(next().c_str());
        else if (a == "--unprotected") unprotected = true;
        else if (a == "--read-only") readOnly = true;
        else if (a == "--maintenance") maintenance = true;
        else if (a == "--no-video-subfolder") noVideoSubfolder = true;
        else if (!a.empty() && a[0] == '-') return ToolCli::UnknownOption(kProgram, a);
        else if (source.empty()) source = a;
        else return ToolCli::UsageError(kProgram, "one SOURCE only; unexpected '" + a + "'");
    }
    // A new command word needs an entry here, since codes.at() below throws for a word that is
    // absent. reindex has none because it returns before that lookup.
    const std::map<std::string, int32_t> codes{
        {"delete", Halvik_FS::DELETE_RECORD},     {"protect", Halvik_FS::PROTECT},
        {"unprotect", Halvik_FS::UNPROTECT},      {"hide", Halvik_FS::HIDE},
        {"unhide", Halvik_FS::UNHIDE},            {"bookmark", Halvik_FS::BOOKMARK},
        {"unbookmark", Halvik_FS::UNBOOKMARK},    {"unbookmark-period", Halvik_FS::UNBOOKMARK_PERIOD},
        {"write-bookmarks", Halvik_FS::WRITE_BOOKMARKS}};
    const bool reindex = command == "reindex";
    if (source.empty()) return ToolCli::UsageError(kProgram, command + ": no SOURCE given");
    if (reindex && !maintenance)
        return ToolCli::UsageError(kProgram, "reindex writes indexes: it runs only with --maintenance");
    if (!reindex && maintenance) return ToolCli::UsageError(kProgram, "--maintenance belongs to reindex only");
    // camera starts at -1, so a negative number means not given and camera 0 is accepted.
    // write-bookmarks and reindex go on without one.
    if (!reindex && command != "write-bookmarks" && camera < 0)
        return ToolCli::UsageError(kProgram, command + " needs --camera N");
    // The user's times become the engine's text here; a missing one stays empty and the engine
    // refuses it, as it refuses any command that names no time.
    const struct {
        const char* option;
        bool given;
        // A reference, so the loop below writes the converted text back into time1 or time2 even
        // through a const array.
        std::string& text;
    } times[] = {{"--time", timeGiven[0], time1}, {"--time2", timeGiven[1], time2}};
    for (const auto& time : times) {
        if (!time.given) continue;
        int64_t utcMs = 0;
        std::string error;
        if (!CalendarTime::ParseTimeText(time.text, utcMs, error))
            return ToolCli::UsageError(kProgram, std::string(time.option) + ": " + error);
        // From here on the variable holds engine text, not what the user typed. Both conversions
        // come before the mount, so a mistyped time ends the run with no archive opened.
        time.text = EngineTimeText(utcMs);
    }

    auto engine = MountForTool(source,
                               reindex    ? FileSystem::WritesMaintenance
                               : readOnly ? FileSystem::WritesNone
                                          : FileSystem::WritesCommands,
                               noVideoSubfolder);
    if (!engine) return 1;
    if (reindex) {
        std::set<uint8_t> volumes;
        for (const auto& [index, path] : engine->GetVolumePaths()) volumes.insert(index);
        engine->RebuildIndexes(volumes);
        std::cout << "reindexed " << volumes.size() << " volume(s)\n";
        return 0;
    }

    std::string text;
    const int32_t code = codes.at(command);
    if (code == Halvik_FS::DELETE_RECORD) {
        text = time1;
    } else {
        // Only the three bookmark edits name an action. protect, hide and the rest leave it empty,
        // and the code passed to ExecuteCommand tells them apart.
        const char* action = code == Halvik_FS::BOOKMARK            ? "ARCH_BOOKMARK_RECORD"
                             : code == Halvik_FS::UNBOOKMARK        ? "ARCH_UNBOOKMARK_RECORD"
                             : code == Halvik_FS::UNBOOKMARK_PERIOD ? "ARCH_UNBOOKMARK_PERIOD"
                                                                    : "";
        Msg request("CAM", std::to_string(camera).c_str(), action);
        // Each parameter is set whether or not its option was given, so an absent one goes in as
        // empty text or as its default number. The --time value is sent under two names.
        request.SetParam("time", time1.c_str());
        request.SetParam("time1", time1.c_str());
        request.SetParam("time2", time2.c_str());
        request.SetParam("comment", comment.c_str());
        request.SetParamInt("color", color);
        request.SetParamInt("is_unprotected", unprotected ? 1 : 0);
        request.SetParam("computer", "archive_tool");
        text = request.ToLine(true, true);
    }
    SentaraFileSystem::ArchiveCommands commands(*engine);
    engine->SetCommandHandler([&commands](int32_t c, const std::string& clientId, VideoFrame& frame) {
        return commands.Handle(c, clientId, frame);
    });
    // The false makes the pointer take over the frame without raising its reference count.
    // write-bookmarks may have no camera, and then 0 stands in for -1.
    boost::intrusive_ptr<VideoFrame> frame(new VideoFrame("", camera < 0 ? 0 : camera), false);
    frame->m_sFileId = text;
    std::string error;
    const int32_t result = engine->ExecuteCommand("archive_tool", frame, code, nullptr, -1, 0, &error);
    // The handler holds commands by reference, so it is taken out before commands leaves scope,
    // and before the result is looked at, so that both returns are covered.
    engine->SetCommandHandler(nullptr);
    if (!result) {
        std::cerr << "failed" << (error.empty() ? "" : ": " + error) << "\n";
        return 1;
    }
    std::cout << "ok\n";
    return 0;
}
