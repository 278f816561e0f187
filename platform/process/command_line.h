#pragma once
// Command lines held as one text (handed-over commands, launcher settings) split into arguments
// and joined back, with the rules Windows programs use for their arguments, so a text written for
// either side reads the same here.
#include <string>
#include <vector>

namespace linuxhost {

// Blanks and tabs separate arguments outside quotes. 2n backslashes before a quote give n
// backslashes and the quote opens or closes a quoted part; 2n+1 give n backslashes and a literal
// quote; backslashes not before a quote are literal. Inside quotes, two quotes give one literal quote.
std::vector<std::string> SplitCommandLine(const std::string& text);

// The argument as SplitCommandLine reads it back: unchanged when it needs no quotes, otherwise
// quoted with its quotes and the backslashes before them escaped.
std::string QuoteArgument(const std::string& argument);

// The arguments quoted and joined by single blanks.
std::string JoinCommandLine(const std::vector<std::string>& arguments);

}  // namespace linuxhost
