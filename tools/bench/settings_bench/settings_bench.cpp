// Load + Save of the player's settings file at its largest likely size: 200 export tasks, 64 camera
// entries and 64 title maps. Prints the file size and the median of Load + Save (goal: 20 ms).
// usage: settings_bench [RUNS [FOLDER]]   (the files go to a fresh folder under FOLDER, else $TMPDIR,
// removed afterwards; a tmpfs folder such as /dev/shm leaves out the disk's flush time)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "platform/files/folders.h"
#include "settings/applicationsettings.h"
#include "tools/bench/common/bench_timing.h"

namespace {

// Fills the settings object with a large profile, saves it into a temporary folder and times
// loading and saving it, on disk and as XML in memory. All steps share the one settings instance:
// it is reset and pointed at the new files before Fill, which appends to the profile's lists, and
// an untimed save writes the files that the timed loads read. Each later measurement works on the
// contents left by the one before.
void Fill(QApplicationSettings& settings) {
    SettingsProfile& profile = settings.CurrentProfile();
    profile.VideoFolders[SOURCE_DISK] = {"/media/archive1", "/media/archive2"};
    profile.SourceMode = SOURCE_DISK;
    std::vector<std::map<std::string, bool>> titles(64);
    for (int channel = 0; channel < 64; ++channel) {
        const std::string name = std::to_string(channel + 1);
        profile.Channels.push_back(name);
        profile.Layout.push_back(channel);
        // The values cycle so that the entries differ: channel 13 is named "14" and gets 3, 1, 1
        // and 65.
        profile.CamSettings[name] = CameraSettings{channel % 10, channel % 3, channel % 2, channel * 5, {}};
        for (int t = 0; t < 4; ++t) titles[channel]["Title" + std::to_string(t)] = (t + channel) % 2 == 0;
    }
    settings.SetTitlesSettings(std::move(titles));
    const boost::posix_time::ptime start = boost::posix_time::time_from_string("2025-06-01 08:00:00");
    for (int task = 0; task < 200; ++task) {
        Storage::ExportTask entry;
        // The offset of 7 gives every task two different channels, wrapping at 64: task 60 takes
        // "61" and "4".
        entry.ChannelIds = {std::to_string(task % 64 + 1), std::to_string((task + 7) % 64 + 1)};
        entry.FromTime = start + boost::posix_time::minutes(task * 10);
        entry.ToTime = entry.FromTime + boost::posix_time::minutes(5);
        entry.PrefixFileName = "task" + std::to_string(task) + "_";
        profile.ExportTasks.push_back(entry);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 50;
    // Has to come before MakeTempFolder for the work folder to land under the given one.
    if (argc > 2) setenv("TMPDIR", argv[2], 1);
    const std::string folder = linuxhost::MakeTempFolder("settings_bench");
    if (folder.empty() || runs <= 0) {
        std::fprintf(stderr, "settings_bench: no work folder or bad run count\n");
        return 1;
    }
    QApplicationSettings& settings = QApplicationSettings::instance();
    settings.Reset();
    settings.SetSettingsFiles({folder + "/program/Lumenview.xml", folder + "/data/Lumenview/Lumenview.xml"});
    Fill(settings);
    if (!settings.Save()) {
        std::fprintf(stderr, "settings_bench: the first save failed\n");
        return 1;
    }
    const auto size = std::filesystem::file_size(settings.SettingsFiles().front());
    bool ok = true;
    const double loadSave = bench::MedianMs(runs, [&] {
        // Part of the measured time; it makes every load start from reset settings instead of the
        // previous round's.
        settings.Reset();
        // With ok at the end, the work is still done after a failed round, and the failure is
        // kept.
        ok = settings.Load() && settings.Save() && ok;
    });
    const double load = bench::MedianMs(runs, [&] {
        settings.Reset();
        ok = settings.Load() && ok;
    });
    const double save = bench::MedianMs(runs, [&] { ok = settings.Save() && ok; });
    std::string xml;
    // The text of the last run is the input of the reading test below.
    const double write = bench::MedianMs(runs, [&] { xml = settings.ToXml(); });
    std::string error;
    const double read = bench::MedianMs(runs, [&] { ok = settings.FromXml(xml, error) && ok; });
    std::printf("settings file: %ju bytes, 200 tasks, 64 cameras, 64 title maps, 2 files per save\n",
                static_cast<uintmax_t>(size));
    std::printf("Load+Save median %.2f ms (goal <= 20 ms)  Load %.2f ms  Save %.2f ms  over %d runs\n", loadSave,
                load, save, runs);
    std::printf("in memory: archive written %.2f ms, read %.2f ms\n", write, read);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    // Counting the tasks after the last read catches entries lost or doubled over the many round
    // trips.
    return ok && settings.CurrentProfile().ExportTasks.size() == 200 ? 0 : 1;
}
