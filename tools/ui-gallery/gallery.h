#pragma once
// The widgets ui-gallery knows: each source file of this folder named <group>_gallery.cpp
// registers its widgets' states in a table at its end, and <group>_gallery.cmake links the group's
// library, so a new group of widgets is two new files and no edit of the others.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QWidget>

namespace gallery {

// The options of --show that a widget's maker reads.
struct ShowOptions {
    std::vector<std::string> args;
    // Looks up "--name VALUE"; empty when not given.
    std::string Value(const std::string& name) const;
};

struct Entry {
    // The name --show takes, e.g. "timeline".
    std::string widget;
    // The state, the second part of the picture's name: "<widget>-<state>.png".
    std::string state;
    // Builds the widget in that state, sized; for --show it may also report on stdout. It throws
    // std::invalid_argument for a value it cannot take.
    std::function<std::unique_ptr<QWidget>(const ShowOptions&)> make;
    // The options of --show the maker reads, e.g. "--zoom"; any other is refused.
    std::vector<std::string> options = {};
    // Pictured once in each of the gallery's locales, as "<widget>-<locale>.png" (the state is then unused).
    bool eachLocale = false;
};

// The locales the widgets that follow the locale are pictured in.
const std::vector<std::string>& Locales();

// Called from the static tables of the *_gallery.cpp files.
struct Registration {
    explicit Registration(std::vector<Entry> entries);
};

const std::vector<Entry>& Entries();

}  // namespace gallery
