#pragma once
// The program's start-up steps, in their fixed order, before the command line is read.
#include <string>
#include <vector>

// Runs every step once, in order; returns their names in the order they ran (start-up log, tests).
// Nothing here deletes files: leftovers in the temporary writing folder may belong to a recorder.
std::vector<std::string> RunPlayerStartup();
