#pragma once
// The player's registration with the desktop: record files open in it from the file manager, and
// folders offer it where a folder opener is already chosen. Window road only.
#include <string>

// Writes what differs and runs the desktop's update tools; a failure is a warning and start-up
// goes on. `program` is the absolute path of the executable the entries start.
void RegisterShellIntegration(bool portable, const std::string& program);
