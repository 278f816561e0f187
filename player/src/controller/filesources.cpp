/*
 * Makes each path of a '|'-separated list absolute, then lets a SourceConfiguration set up for
 * plain files build the sources from the joined list. Empty entries are dropped, so "a||b" gives
 * two paths with one separator between them.
 */
#include "player/src/controller/filesources.h"

#include <filesystem>
#include <sstream>

#include "player/src/controller/sourceconfiguration.h"
#include "player/src/settings/playeroptions.h"

std::vector<std::shared_ptr<filters::IVideoSource>> MakeVideoFileSources(const std::string& list,
                                                                         std::string& absoluteList) {
    absoluteList.clear();
    std::stringstream paths(list);
    for (std::string path; std::getline(paths, path, '|');) {
        if (path.empty()) continue;
        if (!absoluteList.empty()) absoluteList += '|';
        absoluteList += std::filesystem::absolute(path).string();
    }
    SourceConfiguration configuration;
    configuration.Setup(absoluteList, SOURCE_AVI_FILES, PlayerOptions());
    return configuration.GetSources();
}
