// Titles companion files (wide XML archives) from outside bytes.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "filesystem/records/channeltitles.h"

// Writes the input to a file named after the process id, loads it as channel titles and looks up
// the text for one fixed time. The lookup runs whatever the load made of the file, so it also
// meets titles left empty or partly filled. Nothing is caught here, so an exception from either
// call ends the run as a failure.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/halvik_records_titles_fuzz_" + std::to_string(::getpid()) + ".t05";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return 0;
    if (size) std::fwrite(data, 1, size, out);
    std::fclose(out);
    SentaraFileSystem::ChannelTitles titles;
    SentaraFileSystem::LoadChannelTitles(titles, path);
    // Four seconds past ten falls between the seed's two entries, at 10:00:00 and 10:00:05.5.
    SentaraFileSystem::FindTitleText(titles, boost::posix_time::time_from_string("2026-09-02 10:00:04"));
    std::remove(path.c_str());
    return 0;
}

void FuzzSeeds(std::vector<std::vector<uint8_t>>& seeds) {
    // The counts must agree with the elements below them: one Stream, holding two Nodes.
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
        "<!DOCTYPE boost_serialization>\n"
        "<boost_serialization signature=\"serialization::archive\" version=\"18\">\n"
        "<Streams class_id=\"0\" tracking_level=\"0\" version=\"0\">\n"
        "\t<Count>1</Count>\n"
        "\t<Stream class_id=\"1\" tracking_level=\"0\" version=\"0\">\n"
        "\t\t<Id>A</Id>\n"
        "\t\t<Count>2</Count>\n"
        "\t\t<Node class_id=\"2\" tracking_level=\"0\" version=\"0\">\n"
        "\t\t\t<Timestamp>20260902T100000</Timestamp>\n"
        "\t\t\t<Text>one</Text>\n"
        "\t\t</Node>\n"
        "\t\t<Node>\n"
        "\t\t\t<Timestamp>20260902T100005.5</Timestamp>\n"
        "\t\t\t<Text>two</Text>\n"
        "\t\t</Node>\n"
        "\t</Stream>\n"
        "</Streams>\n"
        "</boost_serialization>\n";
    seeds.emplace_back(text.begin(), text.end());
}
