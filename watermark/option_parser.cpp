/*
 * Turns command-line words into an ordered list of flags plus a list of error texts, and formats
 * the usage text from the same option table. Parser walks the words with one shared index, which
 * both the main loop and options that need an argument advance. A mistake is recorded and the walk
 * goes on, so one run can report several. The lookups return pointers into the static table, so
 * they stay valid after the call.
 */
#include "watermark/option_parser.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace watermark {
namespace {

// An empty argument name marks an option that takes none; the parser and the usage text both rely
// on that. Table order is also the order of the usage lines and of ambiguous candidates.
constexpr std::array<OptionDescriptor, 5> kOptions{{
    {'s', "sign", "FILE", "sign file", Flag::Kind::Sign},
    {'v', "verify", "FILE", "verify file", Flag::Kind::Verify},
    {'S', "secret", "SECRET",
     "secret string. NOT SAFE! Pass secret string via environment variable 'SECRET' instead.",
     Flag::Kind::Secret},
    {'V', "verbose", "", "verbose output", Flag::Kind::Verbose},
    {'h', "help", "", "show help", Flag::Kind::Help},
}};

// Gives "-s FILE" for an option with an argument and "-h" for one without.
std::string ShortForm(const OptionDescriptor& option)
{
    std::string text{'-', option.shortName};
    if (!option.argumentName.empty()) {
        text += ' ';
        text += option.argumentName;
    }
    return text;
}

std::string LongForm(const OptionDescriptor& option)
{
    std::string text = "--";
    text += option.longName;
    if (!option.argumentName.empty()) {
        text += '=';
        text += option.argumentName;
    }
    return text;
}

std::string Quoted(std::string_view option)
{
    std::string text = "`";
    text += option;
    text += '\'';
    return text;
}

std::string UnrecognizedError(std::string_view option)
{
    return "unrecognized option " + Quoted(option) + "\n";
}

std::string MissingArgumentError(std::string_view option, std::string_view argumentName)
{
    return "option " + Quoted(option) + " requires an argument " + std::string(argumentName) + "\n";
}

std::string UnexpectedArgumentError(std::string_view option)
{
    return "option " + Quoted(option) + " doesn't allow an argument\n";
}

std::string AmbiguousError(std::string_view option, std::span<const OptionDescriptor* const> candidates)
{
    return UsageInfo("option " + Quoted(option) + " is ambiguous; could be one of:", candidates);
}

// The match is case-sensitive: 's' signs while 'S' gives the secret.
const OptionDescriptor* FindShort(char letter)
{
    auto it = std::find_if(kOptions.begin(), kOptions.end(),
                           [letter](const OptionDescriptor& option) { return option.shortName == letter; });
    return it == kOptions.end() ? nullptr : &*it;
}

// An exact name wins; otherwise every option whose name starts with the written text.
std::vector<const OptionDescriptor*> FindLong(std::string_view name)
{
    // "verb" finds only verbose, but "ver" finds verify and verbose, which the caller reports as
    // ambiguous. An empty name, as in "--=x", is a prefix of every option.
    std::vector<const OptionDescriptor*> matches;
    for (const auto& option : kOptions) {
        // Returns at once and drops any prefix matches gathered so far, so a full name is never
        // ambiguous.
        if (option.longName == name)
            return {&option};
        if (option.longName.starts_with(name))
            matches.push_back(&option);
    }
    return matches;
}

// Good for one Run, which moves the result out. It only views the arguments, so they must outlive
// it.
class Parser {
public:
    explicit Parser(std::span<const std::string> arguments) : m_arguments(arguments) {}

    ParseResult Run()
    {
        while (m_next < m_arguments.size()) {
            const std::string& word = m_arguments[m_next++];
            // The "--" itself is consumed, and the words behind it are not looked at.
            if (word == "--")
                break;
            // Tested before the short form, since a long option also begins with a dash. A lone
            // "-" or a plain word matches neither and ends the parse.
            if (word.starts_with("--"))
                ParseLong(std::string_view(word).substr(2));
            else if (word.size() >= 2 && word[0] == '-')
                ParseShortGroup(std::string_view(word).substr(1));
            else
                break;
        }
        return std::move(m_result);
    }

private:
    void Add(const OptionDescriptor& option, std::string argument = {})
    {
        m_result.flags.push_back({option.kind, std::move(argument)});
    }

    // Takes the word whatever it looks like: in "--sign --verify" the second word becomes the file
    // path. Stepping the index here keeps Run from parsing that word again.
    bool TakeNextWord(std::string& argument)
    {
        if (m_next >= m_arguments.size())
            return false;
        argument = m_arguments[m_next++];
        return true;
    }

    void ParseLong(std::string_view body)
    {
        // Only the first "=" splits, so "--secret=a=b" yields "a=b". Without one, equals is npos
        // and the name is the whole body.
        const std::size_t equals = body.find('=');
        const std::string_view name = body.substr(0, equals);
        const bool hasValue = equals != std::string_view::npos;
        // The quoted form never carries the text after "=": it may be a key.
        const std::string written = "--" + std::string(name);

        const auto matches = FindLong(name);
        if (matches.size() > 1) {
            m_result.errors.push_back(AmbiguousError(written, matches));
            return;
        }
        if (matches.empty()) {
            m_result.errors.push_back(UnrecognizedError(written));
            return;
        }
        const OptionDescriptor& option = *matches.front();
        if (option.argumentName.empty()) {
            if (hasValue)
                m_result.errors.push_back(UnexpectedArgumentError(written));
            else
                Add(option);
            return;
        }
        std::string argument;
        // A written "=" settles the matter even with nothing after it: "--sign=" adds an empty
        // argument and leaves the next word alone.
        if (hasValue)
            Add(option, std::string(body.substr(equals + 1)));
        else if (TakeNextWord(argument))
            Add(option, std::move(argument));
        else
            m_result.errors.push_back(MissingArgumentError(written, option.argumentName));
    }

    // Letters without an argument can be chained: "-Vsfile" adds verbose and then sign with
    // "file".
    void ParseShortGroup(std::string_view letters)
    {
        for (std::size_t i = 0; i < letters.size(); ++i) {
            const std::string written{'-', letters[i]};
            const OptionDescriptor* option = FindShort(letters[i]);
            if (option == nullptr) {
                m_result.errors.push_back(UnrecognizedError(written));
                // Only this letter is lost; "-xV" records one error and still adds verbose.
                continue;
            }
            if (option->argumentName.empty()) {
                Add(*option);
                continue;
            }
            // An option with argument takes the rest of the group, or else the next word.
            std::string argument(letters.substr(i + 1));
            // Empty text after the letter means the option ended the group, so the next word is
            // tried. An "=" is not special here: "-s=a" gives the path "=a".
            if (!argument.empty() || TakeNextWord(argument))
                Add(*option, std::move(argument));
            else
                m_result.errors.push_back(MissingArgumentError(written, option->argumentName));
            return;
        }
    }

    std::span<const std::string> m_arguments;
    std::size_t m_next = 0;
    ParseResult m_result;
};

}  // namespace

std::span<const OptionDescriptor> OptionTable()
{
    return kOptions;
}

// Measures first and prints second, so the columns fit the widest entry among the options passed
// in, not the whole table.
std::string UsageInfo(std::string_view header, std::span<const OptionDescriptor* const> options)
{
    std::size_t shortWidth = 0;
    std::size_t longWidth = 0;
    for (const OptionDescriptor* option : options) {
        shortWidth = std::max(shortWidth, ShortForm(*option).size());
        longWidth = std::max(longWidth, LongForm(*option).size());
    }
    std::string text(header);
    text += '\n';
    for (const OptionDescriptor* option : options) {
        std::string shortForm = ShortForm(*option);
        std::string longForm = LongForm(*option);
        // Padding never cuts text, because the width is the maximum over these same strings.
        shortForm.resize(shortWidth, ' ');
        longForm.resize(longWidth, ' ');
        text += "  " + shortForm + "  " + longForm + "  " + std::string(option->helpText) + "\n";
    }
    return text;
}

std::string Usage()
{
    std::vector<const OptionDescriptor*> all;
    for (const auto& option : kOptions)
        all.push_back(&option);
    return UsageInfo("Usage:", all);
}

ParseResult ParseArguments(std::span<const std::string> arguments)
{
    return Parser(arguments).Run();
}

}  // namespace watermark
