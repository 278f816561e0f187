/*
 * Turns a command line into PlayerOptions, and PlayerOptions back into arguments for a player that
 * is already running. ParsePlayerOptions lets Boost split and check the arguments, makes paths
 * absolute, converts times to UTC and has ResolveSource settle the source. ParseCommandLine puts
 * the result into the shared settings, and ParseReceivedCommand takes the same path for text from
 * another start. HandOverArguments writes values in forms that the parse here reads back. Failures
 * travel as OptionsError and a help request as OptionsHelp, which callers must catch.
 */
#include "settings/playeroptions.h"

#include <filesystem>
#include <sstream>

#include <QCoreApplication>
#include <QDateTime>
#include <QTimeZone>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/program_options.hpp>

#include "settings/applicationsettings.h"
#include "fsimplementation/sentarafilesystem.h"
#include "misc/time/timetext.h"
#include "platform/process/command_line.h"

namespace po = boost::program_options;
namespace pt = boost::posix_time;

namespace {

// A help text in the user's language, in the local 8-bit encoding the terminal shows.
std::string Help(const char* text) {
    return QCoreApplication::translate("QLocalizer", text).toLocal8Bit().toStdString();
}

// A help text followed by its example, which stays as it is in every language.
std::string Help(const char* text, const char* example) {
    return Help(text) + " (" + example + ")";
}

// Builds the one table that both the parse and the usage text use, so an option added here is
// accepted and listed. Lines are 80 columns wide, with at least 40 kept for the descriptions.
po::options_description MakeDescription() {
    po::options_description description(Help("Allowed options"), 80, 40);
    description.add_options()
        ("help", Help("this help message").c_str())
        ("source", po::value<std::string>(), Help("file or folder to play or export").c_str())
        ("channels", po::value<std::string>(), Help("channels to play or export", "\"1 2 3 4\"").c_str())
        ("destination", po::value<std::string>(), Help("destination for export or frame").c_str())
        ("from", po::value<std::string>(), Help("export start time", "\"YYYY-MM-DD hh:mm:ss.zzz\"").c_str())
        ("to", po::value<std::string>(), Help("export stop time", "\"YYYY-MM-DD hh:mm:ss.zzz\"").c_str())
        ("time", po::value<std::string>(), Help("frame time", "\"YYYY-MM-DD hh:mm:ss.zzz\"").c_str())
        ("topmost", po::value<int>(), Help("show topmost", "\"1\" / \"0\"").c_str())
        ("single", po::value<int>(), Help("single application instance", "\"1\" / \"0\"").c_str())
        ("titles", po::value<int>(), Help("show titles", "\"1\" / \"0\"").c_str())
        ("portable", Help("portable mode").c_str())
        ("dump", Help("test dump").c_str())
        ("executable", po::value<std::string>(), Help("source exe file to extract").c_str())
        ("extract", po::value<std::string>(), Help("extract video from portable exe file").c_str());
    return description;
}

// An absent option reads as empty text, so callers cannot tell it from one given with an empty
// value. The count test is needed because reading a missing entry as a string throws.
std::string GetStringOption(const po::variables_map& map, const char* name) {
    return map.count(name) ? map[name].as<std::string>() : std::string();
}

// Folds the number to the three states of PlayerOptions: absent gives -1, 0 stays 0, and another
// value such as 5 gives 1.
int32_t GetIntOption(const po::variables_map& map, const char* name) {
    if (!map.count(name)) return -1;
    return map[name].as<int>() != 0 ? 1 : 0;
}

pt::ptime GetTimeOption(const po::variables_map& map, const char* name) {
    const std::string text = GetStringOption(map, name);
    if (text.empty()) return pt::ptime(pt::not_a_date_time);
    return ParseLocalTimeOption(text);
}

// Runs of blanks are one separator; a leading or trailing blank gives an empty first or last entry.
std::vector<std::string> SplitChannels(const std::string& text) {
    // A blank closes an entry only when it starts a run, and what remains after the loop is added
    // even when empty. So " 1  2" gives an empty entry, "1" and "2".
    std::vector<std::string> out;
    std::string current;
    bool inBlanks = false;
    for (char c : text) {
        if (c == ' ') {
            if (!inBlanks) out.push_back(current), current.clear();
            inBlanks = true;
        } else {
            current.push_back(c);
            inBlanks = false;
        }
    }
    out.push_back(current);
    return out;
}

// An empty path means not given and must stay empty; joining it would yield the base folder
// itself. Absolute paths pass unchanged, while "../a.avi" with base "/home/clips" becomes
// "/home/a.avi".
std::string MakeAbsolute(const std::string& path, const std::string& base) {
    if (path.empty()) return path;
    std::filesystem::path p(path);
    if (p.is_absolute()) return path;
    return (std::filesystem::path(base) / p).lexically_normal().string();
}

std::string AbsoluteSourceList(const std::string& text, const std::string& base) {
    if (text.empty() || text == "all") return text;
    std::string out;
    std::string part;
    std::istringstream stream(text);
    bool first = true;
    while (std::getline(stream, part, '|')) {
        if (!first) out += '|';
        out += MakeAbsolute(part, base);
        first = false;
    }
    // getline reports no empty part after a final '|', so the separator is put back here: "a|b|"
    // keeps its empty last entry.
    if (!text.empty() && text.back() == '|') out += '|';
    return out;
}

bool IsRegularFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

pt::ptime ParseLocalTimeOption(const std::string& text) {
    if (!text.empty() && text.back() == 'Z') {
        // The tools' UTC form, so one time text means one instant in every program.
        int64_t utcMs = 0;
        std::string error;
        if (!CalendarTime::ParseTimeText(text, utcMs, error)) throw OptionsError(error);
        return pt::ptime(boost::gregorian::date(1970, 1, 1)) + pt::milliseconds(utcMs);
    }
    pt::ptime local(pt::not_a_date_time);
    try {
        local = pt::time_from_string(text);
    } catch (const std::exception&) {
        local = pt::ptime(pt::not_a_date_time);
    }
    if (local.is_special()) {
        try {
            local = pt::from_iso_string(text);
        } catch (const std::exception&) {
            local = pt::ptime(pt::not_a_date_time);
        }
    }
    if (local.is_special()) throw OptionsError("the time '" + text + "' cannot be read");
    const auto date = local.date();
    const auto day = local.time_of_day();
    // A ptime carries no zone, so Qt applies the system's local-time rules: in a zone two hours
    // ahead of UTC, 12:30 becomes 10:30. Fractional seconds are counted in microseconds, Boost's
    // default, so 250000 yields 250 milliseconds.
    const QDateTime qlocal(QDate(date.year(), date.month(), date.day()),
                           QTime(static_cast<int>(day.hours()), static_cast<int>(day.minutes()),
                                 static_cast<int>(day.seconds()),
                                 static_cast<int>(day.fractional_seconds() / 1000 % 1000)),
                           Qt::LocalTime);
    if (!qlocal.isValid()) throw OptionsError("the time '" + text + "' names no valid local time");
    const qint64 ms = qlocal.toMSecsSinceEpoch();
    return pt::ptime(boost::gregorian::date(1970, 1, 1)) + pt::milliseconds(ms);
}

// Entry 0 of tokens is the program path, so size 2 means one loose argument. portable must be set
// before the call, as it decides whether two loose arguments are accepted, of which the second is
// taken.
void PlayerOptions::ResolveSource(const std::vector<std::string>& tokens) {
    if (source == "all") {
        std::string joined;
        for (const std::string& drive : Storage::ListArchiveDrives()) {
            if (!joined.empty()) joined += '|';
            joined += drive;
        }
        source = joined;
    }
    // With no archive drives, "all" has become empty here, and the loose file arguments are tried
    // as if no source had been named.
    if (!source.empty()) return;
    if (tokens.size() == 3 && portable && IsRegularFile(tokens[2])) {
        source = tokens[2];
    } else if (tokens.size() == 2 && IsRegularFile(tokens[1])) {
        source = tokens[1];
    }
}

std::string OptionsDescription() {
    std::ostringstream text;
    text << MakeDescription();
    return text.str();
}

PlayerOptions ParsePlayerOptions(const std::vector<std::string>& args, const std::string& startDirectory) {
    PlayerOptions options;
    const po::options_description description = MakeDescription();
    po::variables_map map;
    std::vector<std::string> tokens;
    try {
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        // Tokens that are not options are kept aside, under no option of the description.
        po::options_description hidden;
        hidden.add_options()("positional-tokens", po::value<std::vector<std::string>>());
        po::options_description all;
        all.add(description).add(hidden);
        po::positional_options_description positional;
        positional.add("positional-tokens", -1);
        const po::parsed_options parsed =
            po::command_line_parser(static_cast<int>(argv.size()), argv.data())
                .options(all)
                .positional(positional)
                .run();
        // Boost skips the program path at index 0, so it is put in front by hand to match the
        // indexes ResolveSource expects.
        tokens.push_back(args.empty() ? std::string() : args[0]);
        for (const auto& option : parsed.options)
            if (option.position_key >= 0) tokens.insert(tokens.end(), option.value.begin(), option.value.end());
        // store checks values against their types and throws for text such as "yes" after
        // --topmost, or for a single-valued option given twice.
        po::store(parsed, map);
        po::notify(map);
        // Comes after store, so a malformed number wins over --help, yet before the times are
        // read, so an unreadable --from does not hide the help.
        if (map.count("help")) throw OptionsHelp();
        options.source = AbsoluteSourceList(GetStringOption(map, "source"), startDirectory);
        const std::string channels = GetStringOption(map, "channels");
        if (!channels.empty()) options.channels = SplitChannels(channels);
        options.destination = MakeAbsolute(GetStringOption(map, "destination"), startDirectory);
        options.extract = MakeAbsolute(GetStringOption(map, "extract"), startDirectory);
        options.executable = MakeAbsolute(GetStringOption(map, "executable"), startDirectory);
        options.from = GetTimeOption(map, "from");
        options.to = GetTimeOption(map, "to");
        options.time = GetTimeOption(map, "time");
        options.topmost = GetIntOption(map, "topmost");
        options.single = GetIntOption(map, "single");
        options.titles = GetIntOption(map, "titles");
        options.portable = map.count("portable") != 0;
        // The loose arguments are still as typed, and a source picked from them must be absolute
        // like a named one. Index 0, the program path, is left alone.
        std::vector<std::string> absoluteTokens = tokens;
        for (std::size_t i = 1; i < absoluteTokens.size(); ++i)
            absoluteTokens[i] = MakeAbsolute(absoluteTokens[i], startDirectory);
        options.ResolveSource(absoluteTokens);
    } catch (const OptionsHelp&) {
        // Both own types derive from std::exception, so without these two clauses the last handler
        // would rewrap them and a help request would turn into an error.
        throw;
    } catch (const OptionsError&) {
        throw;
    } catch (const std::exception& error) {
        throw OptionsError(error.what());
    }
    options.dump = map.count("dump") != 0;
    return options;
}

// Parses into a local object first and touches the shared settings only afterwards, so a failed
// parse leaves the current profile as it was.
PlayerOptions ParseCommandLine(const std::vector<std::string>& args, const std::string& startDirectory,
                               ParseMode mode) {
    PlayerOptions options;
    try {
        options = ParsePlayerOptions(args, startDirectory);
    } catch (const OptionsHelp&) {
        if (mode == ParseMode::Start) throw;
        throw OptionsError("a handed-over --help is answered by the start that asks it");
    }
    QApplicationSettings::instance().ApplyOptions(options);
    return options;
}

PlayerOptions ParseReceivedCommand(const std::string& text, const std::string& baseDirectory) {
    std::vector<std::string> args = linuxhost::SplitCommandLine(text);
    if (args.empty()) throw OptionsError("an empty command line");
    return ParseCommandLine(args, baseDirectory, ParseMode::Received);
}

std::vector<std::string> HandOverArguments(const PlayerOptions& options, const std::string& programPath) {
    std::vector<std::string> args{programPath};
    const auto text = [&args](const char* name, const std::string& value) {
        if (value.empty()) return;
        args.push_back(std::string("--") + name);
        args.push_back(value);
    };
    const auto time = [&args](const char* name, const pt::ptime& value) {
        if (value.is_special()) return;
        const int64_t ms = (value - pt::ptime(boost::gregorian::date(1970, 1, 1))).total_milliseconds();
        args.push_back(std::string("--") + name);
        args.push_back(CalendarTime::UtcTimeText(ms));
    };
    const auto number = [&args](const char* name, int32_t value) {
        // -1 means absent and is not sent, so the receiving parse sees the option as absent too; 1
        // becomes "--topmost=1".
        if (value >= 0) args.push_back(std::string("--") + name + "=" + std::to_string(value));
    };
    text("source", options.source);
    if (!options.channels.empty()) {
        std::string joined;
        // Single blanks undo SplitChannels, empty first or last entries included: an empty entry
        // and "1" join to " 1", which splits back into the same two.
        for (std::size_t i = 0; i < options.channels.size(); ++i) joined += (i ? " " : "") + options.channels[i];
        text("channels", joined);
    }
    text("destination", options.destination);
    time("from", options.from);
    time("to", options.to);
    time("time", options.time);
    number("topmost", options.topmost);
    number("single", options.single);
    number("titles", options.titles);
    if (options.portable) args.push_back("--portable");
    text("executable", options.executable);
    text("extract", options.extract);
    return args;
}
