#pragma once
// Plain-file video sources for the window-less programs, found exactly as the player finds them.
#include <memory>
#include <string>
#include <vector>

#include "player/src/video/ivideosource.h"

// Files (or folders of files) of a "|"-separated list, probed, described by their metadata or
// their names, grouped by channel and ordered by start. `absoluteList` receives the list with
// every path made absolute, as the sources name it.
std::vector<std::shared_ptr<filters::IVideoSource>> MakeVideoFileSources(const std::string& list,
                                                                         std::string& absoluteList);
