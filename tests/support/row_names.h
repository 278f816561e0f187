#pragma once
// Names for the rows of a parameterised suite: "<index>_<text of the row>", so ctest and
// --gtest_filter say which row it is (Table/Split.Parts/1_a_b) rather than only its place
// (Table/Split.Parts/1). The index keeps two rows with the same text apart.
#include <gtest/gtest.h>

#include <cctype>
#include <concepts>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace testrows {

inline std::string Text(const char* text) { return text ? text : "null"; }
inline std::string Text(std::string_view text) { return std::string(text); }
inline std::string Text(const std::string& text) { return text; }
template <std::integral Number>
std::string Text(Number number) {
    if constexpr (std::same_as<Number, bool>) {
        return number ? "true" : "false";
    } else {
        return std::to_string(number);
    }
}

// GoogleTest takes letters, digits and '_' only: every other run of characters becomes one '_'.
inline std::string RowName(std::size_t index, std::string_view text) {
    constexpr std::size_t kLongest = 36;
    std::string words;
    bool gap = false;
    for (char c : text) {
        if (words.size() >= kLongest) break;
        if (std::isalnum(static_cast<unsigned char>(c))) {
            if (gap && !words.empty()) words += '_';
            words += c;
            gap = false;
        } else {
            gap = true;
        }
    }
    if (words.empty()) words = text.empty() ? "empty" : "punctuation";
    return std::to_string(index) + "_" + words;
}

// A name generator for INSTANTIATE_TEST_SUITE_P: `text` gives a row's text (a member pointer or
// a function of the row returning a string, a C string or a number).
template <class Describe>
auto NameBy(Describe text) {
    return [text](const auto& info) { return RowName(info.index, Text(std::invoke(text, info.param))); };
}

}  // namespace testrows
