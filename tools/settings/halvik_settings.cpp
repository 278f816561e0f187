// halvik-settings: a person's window into the settings store (the registry stand-in).
//
//   halvik-settings [--root machine|user] [--view 64|32] list [KEY]
//   halvik-settings [--root machine|user] [--view 64|32] get KEY NAME
//   halvik-settings [--root machine|user] [--view 64|32] set KEY NAME text|number|binary VALUE
//   (number: a 32-bit registry word; most numeric settings are read from text)
//   halvik-settings [--root machine|user] [--view 64|32] delete KEY NAME
//   halvik-settings [--root machine|user] [--view 64|32] delete-key KEY
//
// Without --root, reads take the local-machine key when it opens, else the current user's (as the
// player does within one view), and writes go to local machine, falling back to the current user.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/settings/settings_store.h"

namespace st = linuxhost::settings;

namespace {

// Runs one command against the settings store and turns its outcome into an exit status. main
// collects --root, --view and the remaining words in an Options and hands it to List, Get, Set or
// Delete. Reading and deleting choose their root through ReadRoot, while Set has its own fallback
// inside the store. ParseNumber and ParseHex turn typed text into stored bytes, and Show turns
// stored bytes back into text. Results go to stdout and messages to stderr, so output can be
// piped.
enum ExitCode { kExitOk = 0, kExitNotFound = 1, kExitUsage = 2, kExitFailed = 3 };

struct Options {
    // Empty means that no root was asked for, which is not the same as machine: only then may a
    // command turn to the other root.
    std::optional<st::Root> root;
    st::View view = st::View::View64;
    // The command itself is args[0], so the argument counts tested in each command include it.
    std::vector<std::string> args;
};

// The stream is a parameter because requested help is a result for stdout, while help after a
// missing command belongs on stderr.
void PrintUsage(std::FILE* out) {
    std::fputs(
        "usage: halvik-settings [--root machine|user] [--view 64|32] COMMAND\n"
        "       halvik-settings -h | --help\n"
        "options:\n"
        "  --root machine|user                        which root to read or write (default: see below)\n"
        "  --view 64|32                               which registry view (default 64)\n"
        "  -h, --help                                 this text\n"
        "commands:\n"
        "  list [KEY]                                 subkeys and values of KEY (top keys without KEY)\n"
        "  get KEY NAME                               print one value\n"
        "  set KEY NAME text|number|binary VALUE      write a value\n"
        "  delete KEY NAME                            delete a value\n"
        "  delete-key KEY                             delete a key without subkeys\n"
        "value types:\n"
        "  text     plain text; the player reads most numeric settings from text (DebugLevel, UseNuma, ...)\n"
        "  number   a 32-bit registry word (decimal, 0x hex or negative), for settings read as words\n"
        "           (DebugOptions, DebugBufferSize); a setting read from text does not see its number\n"
        "  binary   hexadecimal bytes, e.g. 00ff10\n"
        "KEY is a registry-style path; quote it for the shell. Names ignore letter case.\n"
        "Without --root, reads take local machine when the key is there, else the current user;\n"
        "writes go to local machine and fall back to the current user. --view defaults to 64.\n"
        "HALVIK_REGISTRY_DIR moves both roots under one folder. Entries the store cannot read are\n"
        "named on stderr, left out, and kept in the file as written.\n"
        "Results go to stdout, errors to stderr.\n"
        "exit status: 0 done, 1 key or value not found, 2 a mistake on the command line, 3 cannot write.\n"
        "examples:\n"
        "  halvik-settings list 'SOFTWARE\\Halvik\\Sentara'\n"
        "  halvik-settings set 'SOFTWARE\\Halvik\\Sentara\\Debug' DebugLevel text 4\n"
        "  halvik-settings set 'SOFTWARE\\Halvik\\Sentara\\Debug' DebugOptions number 0x11\n"
        "  halvik-settings get 'SOFTWARE\\Halvik\\Sentara\\Debug' DebugLevel\n",
        out);
}

// A command-line mistake: named on stderr, status 2.
int UsageError(const std::string& what) {
    std::fprintf(stderr, "halvik-settings: %s\nTry 'halvik-settings --help'.\n", what.c_str());
    return kExitUsage;
}

// The arguments a command takes, for the message when their count is wrong.
int WrongArguments(const std::string& command, const char* takes) {
    return UsageError(command + " takes " + takes);
}

const char* RootName(st::Root root) { return root == st::Root::LocalMachine ? "machine" : "user"; }

// What the store could not read is the person's to fix: say so on stderr.
void ShowReport(const char* text) { std::fprintf(stderr, "%s\n", text); }

// Gives the store's known codes in words and keeps the number for the others, so no failure goes
// unnamed.
std::string ErrorText(int rc) {
    switch (rc) {
        case st::kAccessDenied: return "access denied (error 5)";
        case st::kInvalidParameter: return "a name the store cannot hold (error 87)";
        case st::kBadStore: return "the document or key holds entries the store cannot read; it was left as it is (error 1009)";
        default: return "error " + std::to_string(rc);
    }
}

// "text", "number" and "binary" are the words Set accepts; the rest appear in listings only. The
// return after the switch covers a value outside the enumeration.
const char* TypeName(st::ValueType type) {
    switch (type) {
        case st::ValueType::String: return "text";
        case st::ValueType::ExpandString: return "expand-text";
        case st::ValueType::Binary: return "binary";
        case st::ValueType::DWord: return "number";
        case st::ValueType::MultiString: return "multi-text";
        case st::ValueType::QWord: return "number64";
        case st::ValueType::None: return "none";
    }
    return "unknown";
}

// Two lowercase digits a byte, high half first and without separators, so 0F gives "0f" and
// ParseHex can read the result back.
std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Turns a stored value into printable text by its type. It shows the same form in List and Get.
std::string Show(const st::Value& value) {
    if (value.type == st::ValueType::DWord && value.data.size() == 4) {
        // The bytes are stored lowest first: 11 00 00 00 is 17. The top byte is widened to
        // unsigned before its shift, since 80 or more would otherwise reach the sign bit of an
        // int.
        const uint32_t n = value.data[0] | value.data[1] << 8 | value.data[2] << 16 | static_cast<uint32_t>(value.data[3]) << 24;
        // Printed unsigned, so a number set as -1 reads back as 4294967295.
        return std::to_string(n);
    }
    if (value.type == st::ValueType::String || value.type == st::ValueType::ExpandString) {
        return std::string(value.data.begin(), value.data.end());
    }
    // Everything else is shown as hex, including a DWord that does not have exactly four bytes.
    return Hex(value.data);
}

// Spaces, colons and dashes may separate the digits: "00:ff-10" and "00ff10" both give three
// bytes. Empty text is a valid value of no bytes, unlike nullopt, which means the text was
// refused.
std::optional<std::vector<uint8_t>> ParseHex(std::string text) {
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '-') continue;
        digits.push_back(c);
    }
    // Digits are taken in pairs, so an odd one out is refused and not padded.
    if (digits.size() % 2) return std::nullopt;
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = digits.substr(i, 2);
        const unsigned long v = std::strtoul(pair.c_str(), &end, 16);
        // The conversion stops at the first character that is not a hex digit: "1g" leaves `end`
        // on the g and the whole text is refused.
        if (*end != '\0') return std::nullopt;
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

// Accepts -2147483648 to 4294967295. Base 0 reads 0x11 as 17 and a leading zero as octal, so 010
// is 8.
std::optional<uint32_t> ParseNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    // The conversion functions set errno on overflow but do not clear it, so an old error would
    // make a good number look bad.
    errno = 0;
    // A minus sign needs the signed conversion, because strtoull accepts one and wraps the result.
    // -1 is stored as FFFFFFFF. Only the lower limit is tested, since the value cannot be positive
    // here.
    if (text[0] == '-') {
        const long long v = std::strtoll(text.c_str(), &end, 0);
        if (errno || *end || v < INT32_MIN) return std::nullopt;
        return static_cast<uint32_t>(static_cast<int32_t>(v));
    }
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno || *end || v > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(v);
}

// The root a read uses: the one asked for, else local machine when the key opens there.
std::optional<st::Root> ReadRoot(const Options& o, const std::string& key) {
    // A root that was asked for is never exchanged for the other one; if the key does not open
    // there, the result is empty.
    if (o.root) return st::OpenKey(*o.root, o.view, key) == st::kOk ? o.root : std::nullopt;
    // The key decides, not the value: once local machine has the key, a value found only under the
    // current user is not looked for.
    for (st::Root root : {st::Root::LocalMachine, st::Root::CurrentUser}) {
        if (st::OpenKey(root, o.view, key) == st::kOk) return root;
    }
    return std::nullopt;
}

int List(const Options& o) {
    if (o.args.size() > 2) return WrongArguments("list", "at most one KEY");
    const std::string key = o.args.size() > 1 ? o.args[1] : std::string();
    // Without KEY there is nothing to open, so the listing starts from the root asked for, or from
    // local machine.
    const auto root = key.empty() ? std::optional<st::Root>(o.root.value_or(st::Root::LocalMachine)) : ReadRoot(o, key);
    if (!root) {
        std::fprintf(stderr, "key not found: %s\n", key.c_str());
        return kExitNotFound;
    }
    std::vector<std::string> subkeys;
    st::EnumSubkeys(*root, o.view, key, subkeys);
    if (key.empty() && !o.root) {
        // Top keys of both roots.
        std::vector<std::string> user;
        st::EnumSubkeys(st::Root::CurrentUser, o.view, key, user);
        for (auto& name : user) {
            // A name that both roots have is printed once: SOFTWARE in machine with SOFTWARE and
            // Extra in user gives SOFTWARE, Extra.
            if (std::find(subkeys.begin(), subkeys.end(), name) == subkeys.end()) subkeys.push_back(name);
        }
    }
    for (const auto& name : subkeys) std::printf("[%s]\n", name.c_str());
    // Values are listed only for a named key, one a line as name, type and value with tabs between
    // them.
    if (!key.empty()) {
        std::vector<st::NamedValue> values;
        st::EnumValues(*root, o.view, key, values);
        for (const auto& v : values) std::printf("%s\t%s\t%s\n", v.name.c_str(), TypeName(v.value.type), Show(v.value).c_str());
    }
    return kExitOk;
}

int Get(const Options& o) {
    if (o.args.size() != 3) return WrongArguments("get", "KEY NAME");
    const auto root = ReadRoot(o, o.args[1]);
    st::Value value;
    // The root is tested first because it is dereferenced right after. A missing key and a missing
    // value get the same message and status.
    if (!root || st::QueryValue(*root, o.view, o.args[1], o.args[2], value) != st::kOk) {
        std::fprintf(stderr, "value not found: %s\\%s\n", o.args[1].c_str(), o.args[2].c_str());
        return kExitNotFound;
    }
    // The value is printed alone, without name or type, so a script can take the output as it is.
    std::printf("%s\n", Show(value).c_str());
    return kExitOk;
}

int Set(const Options& o) {
    if (o.args.size() != 5) return WrongArguments("set", "KEY NAME text|number|binary VALUE");
    const std::string& key = o.args[1];
    const std::string& name = o.args[2];
    const std::string& type = o.args[3];
    const std::string& text = o.args[4];
    // The value is built completely before the store is touched, so a bad type or VALUE changes
    // nothing.
    st::Value value;
    if (type == "text") {
        value = st::Value::Text(text);
    } else if (type == "number") {
        const auto n = ParseNumber(text);
        // The comma expression prints the message and then yields the exit status for the return.
        if (!n) return std::fprintf(stderr, "not a 32-bit number: %s\n", text.c_str()), kExitUsage;
        value = st::Value::Number(*n);
    } else if (type == "binary") {
        const auto bytes = ParseHex(text);
        if (!bytes) return std::fprintf(stderr, "not hexadecimal bytes: %s\n", text.c_str()), kExitUsage;
        value = st::Value::Bytes(bytes->data(), bytes->size());
    } else {
        return UsageError("unknown value type '" + type + "': text, number or binary");
    }
    int rc;
    // Holds the root that was written; the fallback call below overwrites it when the choice is
    // left to the store.
    st::Root landed = o.root.value_or(st::Root::LocalMachine);
    if (o.root) {
        // With --root the key is created first and the value goes there or nowhere; a refusal is
        // reported and not retried in the other root.
        rc = st::CreateKey(*o.root, o.view, key);
        if (rc == st::kOk) rc = st::SetValue(*o.root, o.view, key, name, value);
    } else {
        rc = st::SetValueWithFallback(o.view, key, name, value, &landed);
        // The value was stored, only elsewhere than expected, so this is a note on stderr and the
        // exit status stays 0.
        if (rc == st::kOk && landed == st::Root::CurrentUser) {
            std::fprintf(stderr, "local machine is not writable; written for the current user\n");
        }
    }
    if (rc != st::kOk) {
        std::fprintf(stderr, "cannot write %s\\%s: %s\n", key.c_str(), name.c_str(), ErrorText(rc).c_str());
        return kExitFailed;
    }
    return kExitOk;
}

// Serves both delete commands: `wholeKey` selects the argument count, the message and the store
// call.
int Delete(const Options& o, bool wholeKey) {
    if (o.args.size() != (wholeKey ? 2u : 3u))
        return wholeKey ? WrongArguments("delete-key", "KEY") : WrongArguments("delete", "KEY NAME");
    // Deletes where a read would look. If local machine has the key, the deletion is tried there
    // alone, and a value of the same name under the current user remains.
    const auto root = ReadRoot(o, o.args[1]);
    if (!root) return std::fprintf(stderr, "key not found: %s\n", o.args[1].c_str()), kExitNotFound;
    const int rc = wholeKey ? st::DeleteKey(*root, o.view, o.args[1]) : st::DeleteValue(*root, o.view, o.args[1], o.args[2]);
    // A name that is not there gives status 1, as in a read; other failures give status 3.
    if (rc == st::kNotFound) return std::fprintf(stderr, "not found\n"), kExitNotFound;
    if (rc != st::kOk) {
        return std::fprintf(stderr, "cannot delete in %s: %s\n", RootName(*root), ErrorText(rc).c_str()), kExitFailed;
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    // Set before the first store call, so that reports from every command reach stderr.
    st::SetReportHook(&ShowReport);
    Options o;
    // A separate first pass lets a request for help win over any mistake elsewhere on the line.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            PrintUsage(stdout);
            return kExitOk;
        }
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // These two are recognised anywhere on the line, also after the command, and when one is
        // repeated the last counts.
        if (arg == "--root" || arg == "--view") {
            if (i + 1 >= argc) return UsageError(arg + " needs a value");
            const std::string v = argv[++i];
            // The longer names local-machine and current-user are accepted too.
            if (arg == "--root" && (v == "machine" || v == "local-machine")) o.root = st::Root::LocalMachine;
            else if (arg == "--root" && (v == "user" || v == "current-user")) o.root = st::Root::CurrentUser;
            else if (arg == "--view" && v == "64") o.view = st::View::View64;
            else if (arg == "--view" && v == "32") o.view = st::View::View32;
            else if (arg == "--root") return UsageError("--root takes machine or user, not '" + v + "'");
            else return UsageError("--view takes 64 or 32, not '" + v + "'");
            continue;
        }
        // Options come before the command; after it, a word starting with '-' may be a value.
        if (o.args.empty() && arg.size() > 1 && arg[0] == '-') return UsageError("unknown option '" + arg + "'");
        o.args.push_back(arg);
    }
    if (o.args.empty()) {
        std::fputs("halvik-settings: no command given\n", stderr);
        PrintUsage(stderr);
        return kExitUsage;
    }
    const std::string& command = o.args[0];
    if (command == "list") return List(o);
    if (command == "get") return Get(o);
    if (command == "set") return Set(o);
    if (command == "delete") return Delete(o, false);
    if (command == "delete-key") return Delete(o, true);
    return UsageError("unknown command '" + command + "': list, get, set, delete or delete-key");
}
