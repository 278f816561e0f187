// The host library exports its two entry points and nothing else, checked with binutils.
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "codec_test_support.h"

namespace {

TEST(HostExports, ObjdumpListsExactlyTheTwoEntryPointsAsDefinedText) {
    const std::string library = codectest::BinDir() + "/MediaConverterManager.so";
    std::FILE* pipe = ::popen(("objdump -T " + library + " 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buffer[4096];
    while (std::fgets(buffer, sizeof(buffer), pipe)) text += buffer;
    ASSERT_EQ(::pclose(pipe), 0) << text;

    std::set<std::string> definedText;
    std::set<std::string> definedOther;
    for (const auto& line : codectest::Lines(text)) {
        // Symbol lines: address, flags, section, size, version, name.
        if (line.size() < 20 || line.find(' ') != 16 || line.find("*UND*") != std::string::npos) continue;
        std::istringstream fields(line.substr(17));
        std::string flags, section, size, version, name, rest;
        fields >> flags;
        if (flags.size() == 1) {  // "g" followed by a separate kind field
            std::string kind;
            fields >> kind;
            flags += kind;
        }
        fields >> section >> size >> version >> name;
        if (name.empty()) name = version;
        (section == ".text" ? definedText : definedOther).insert(name);
    }
    EXPECT_EQ(definedText, (std::set<std::string>{"GetMediaConverterManagerSL", "GetMediaConverterManagerS"})) << text;
    EXPECT_TRUE(definedOther.empty()) << text;
}

}  // namespace
