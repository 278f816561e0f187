/*
 * Turns the argument list into an exit code, leaving at the earliest point where the outcome is
 * known. Parse errors end the run before help is considered, help before a key is needed, and a
 * missing or empty key before any file is processed. The one chosen key then serves every Sign and
 * Verify flag, and ProcessFile turns a FileError into false so that later files still get their
 * turn.
 */
#include "watermark/watermark_app.h"

#include "watermark/file_error.h"
#include "watermark/file_signer.h"
#include "watermark/flag.h"
#include "watermark/option_parser.h"

#include <algorithm>

namespace watermark {
namespace {

bool HasKind(const std::vector<Flag>& flags, Flag::Kind kind)
{
    return std::any_of(flags.begin(), flags.end(), [kind](const Flag& flag) { return flag.kind == kind; });
}

bool HasFileWork(const std::vector<Flag>& flags)
{
    return HasKind(flags, Flag::Kind::Sign) || HasKind(flags, Flag::Kind::Verify);
}

// SECRET, even when empty, wins over every key option; of several key options the first counts.
std::optional<std::string> ChooseKey(const std::vector<Flag>& flags, const std::optional<std::string>& secretVariable)
{
    if (secretVariable)
        return secretVariable;
    auto it = std::find_if(flags.begin(), flags.end(), [](const Flag& flag) { return flag.kind == Flag::Kind::Secret; });
    if (it == flags.end())
        return std::nullopt;
    return it->argument;
}

// Anyone can forge a signature made with an empty key, so the tool will not make or check one.
// The key itself is never echoed.
bool RefuseMissingKey(const std::optional<std::string>& key, std::ostream& err)
{
    if (!key) {
        err << "no secret given; pass the secret string via environment variable 'SECRET'" << std::endl;
        return true;
    }
    // The null test above makes this dereference valid. An empty SECRET ends here even if a key
    // option was given, because ChooseKey returns it first.
    if (key->empty()) {
        err << "empty secret refused; pass a non-empty secret string via environment variable 'SECRET'"
            << std::endl;
        return true;
    }
    return false;
}

// Why a file failed, naming it once: system errors start with the path already.
std::string FailureText(bool sign, const std::string& path, const std::string& description)
{
    std::string text = sign ? "watermark: cannot sign " : "watermark: cannot verify ";
    // For path "a.txt", "a.txt: denied" is kept as it is, while "denied" becomes "a.txt: denied".
    // The colon stops a text about "a.txt.bak" from matching.
    if (description.starts_with(path + ":"))
        return text + description;
    return text + path + ": " + description;
}

bool ProcessFile(const Flag& flag, const std::string& key, bool verbose, std::ostream& out, std::ostream& err)
{
    const bool sign = flag.kind == Flag::Kind::Sign;
    // The line stays open for the result printed after the work; the flush shows the name
    // meanwhile.
    if (verbose)
        out << (sign ? "signing " : "verifying ") << flag.argument << "..." << std::flush;
    try {
        // Signing never changes this: its failures arrive as exceptions, whereas a mismatch is an
        // ordinary false.
        bool good = true;
        if (sign)
            SignFile(flag.argument, key);
        else
            good = VerifyFile(flag.argument, key);
        if (verbose)
            out << (good ? "ok" : "mismatch") << std::endl;
        if (!good)
            err << "watermark: " << flag.argument << ": the signature does not match (another key, or the file changed)"
                << std::endl;
        return good;
    } catch (const FileError& error) {
        if (verbose)
            out << "failure: " << error.what() << std::endl;
        err << FailureText(sign, flag.argument, error.what()) << std::endl;
        return false;
    }
}

}  // namespace

int RunWatermark(std::span<const std::string> arguments, const std::optional<std::string>& secretVariable,
                 std::ostream& out, std::ostream& err)
{
    constexpr int kUsageError = 2;
    if (arguments.empty()) {
        err << "watermark: nothing to do: give -s FILE to sign or -v FILE to verify\n" << Usage() << std::endl;
        return kUsageError;
    }
    const ParseResult parsed = ParseArguments(arguments);
    // One bad argument stops the whole run, so no file named beside it is touched.
    if (!parsed.errors.empty()) {
        for (const std::string& error : parsed.errors)
            err << error << '\n';
        err << Usage() << std::endl;
        return kUsageError;
    }
    if (HasKind(parsed.flags, Flag::Kind::Help)) {
        out << Usage() << '\n'
            << "The key comes from the environment variable SECRET (it wins over --secret). With --verbose one\n"
               "line per file goes to stdout; the reason a file failed goes to stderr.\n"
               "Exit status: 0 every file signed or verified; 1 a file failed or did not verify, or the key\n"
               "was refused; 2 a mistake on the command line.\n"
            << std::endl;
        return 0;
    }
    // Options such as --verbose alone succeed without a key.
    if (!HasFileWork(parsed.flags))
        return 0;

    const std::optional<std::string> key = ChooseKey(parsed.flags, secretVariable);
    if (RefuseMissingKey(key, err))
        return 1;
    // Looked up over the whole list, so it also covers files named before it.
    const bool verbose = HasKind(parsed.flags, Flag::Kind::Verbose);

    bool allGood = true;
    for (const Flag& flag : parsed.flags) {
        // ProcessFile must stay left of &&: with allGood first, one failure would skip every later
        // file.
        if (flag.kind == Flag::Kind::Sign || flag.kind == Flag::Kind::Verify)
            allGood = ProcessFile(flag, *key, verbose, out, err) && allGood;
    }
    return allGood ? 0 : 1;
}

}  // namespace watermark
