/*
 * Compares the dynamic symbol table of the built library with the interface it has to offer. A
 * shell command runs objdump, its text is cut down to a set of demangled names, and the tests look
 * names up in that set. One test wants the listed names present, the other wants internal
 * namespaces absent. Both are skipped when objdump is not installed.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

// Returns what the command printed on standard output. The exit status is not reported, and a pipe
// that cannot be opened gives the same empty string as a command that prints nothing.
std::string RunCommand(const std::string& command)
{
    std::string output;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return output;
    std::array<char, 4096> buffer;
    // fread returns 0 at the end of the stream, which ends the loop; a short last chunk is
    // appended with its real length n.
    while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get()))
        output.append(buffer.data(), n);
    return output;
}

// Names the dynamic symbol table defines (not the ones it imports), demangled.
std::set<std::string> DefinedExports()
{
    std::set<std::string> names;
    std::istringstream lines(RunCommand(std::string("objdump -T -C '") + PG_LIBRARY_PATH + "' 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("*UND*") != std::string::npos)
            continue;
        // objdump prints the version column just before the name, so "... Base
        // CoroThreadsOf(CoroThreadHeader*)" yields the text after "Base" with its leading spaces
        // removed. Lines without that word, such as the headings, are passed over.
        const auto base = line.find("Base");
        if (base == std::string::npos)
            continue;
        std::string name = line.substr(base + 4);
        name.erase(0, name.find_first_not_of(' '));
        // Several symbols can demangle to one text, as the variants of a constructor do; the set
        // keeps one of them.
        names.insert(name);
    }
    return names;
}

TEST(Exports, LibraryExportsItsInterfaceByName)
{
    if (RunCommand("command -v objdump").empty())
        GTEST_SKIP() << "objdump is not installed";
    const std::set<std::string> names = DefinedExports();
    // Stops here if objdump gave nothing usable, instead of reporting every expected name as
    // missing.
    ASSERT_FALSE(names.empty());
    const char* expected[] = {
        "HalvikPG_Ordinal1_CreateKey",
        "HalvikPG_Ordinal2_GetValue",
        "HalvikPG_Ordinal3_SetValue",
        "HalvikPG_Ordinal4_DeleteKey",
        "HalvikPG_Ordinal5_Allocate",
        "HalvikPG_Ordinal6_Free",
        "HalvikPG_Ordinal7_Resize",
        "ExternalSingletones::OnExit()",
        "ExternalSingletones::GetVoidHeapHolder()",
        "NetObjCounter::Instance()",
        "NetObjCounter::Create(INetObject*)",
        "NetObjCounter::Delete(INetObject*)",
        "NetObjCounter::Use",
        "NetObjCounter::StackTrace",
        "LockFreeUnorderedMapHandle::extract(void const*)",
        "CreateCdsContainerManager()",
        "CreateCoroThreadObserver()",
        "CoroThreadsOf(CoroThreadHeader*)",
        "CoroThread::TransitionState(CoroThreadState)",
        "LockFreeUnorderedMapHandle::LockFreeUnorderedMapHandle()",
        "LockFreeUnorderedMapHandle::~LockFreeUnorderedMapHandle()",
        "NetObjCounter::NetObjCounter()",
        "NetObjCounter::doCreate(INetObject*)",
        "NetObjCounter::doDelete(INetObject*)",
        "NetObjCounter::getKey(INetObject*)",
        "ITargetDeallocator::ITargetDeallocator(ITargetDeallocator const&)",
        "ITargetDeallocator::operator=(ITargetDeallocator const&)",
        "vtable for ExternalSingletones::ISingletone",
        "vtable for ExternalSingletones::IOnFreeListener",
        "vtable for ExternalSingletones::IOnFreeListenerV2",
        "vtable for ITargetDeallocator",
        "vtable for ICdsContainerManager",
        "vtable for ICoroThreadObserver",
    };
    // These must match the demangler's spelling to the letter, including "void const*" and the
    // missing parentheses on data members such as NetObjCounter::Use.
    for (const char* name : expected)
        EXPECT_TRUE(names.count(name)) << name;
    // Members whose demangled names spell out standard-library types: matched by their start.
    const char* prefixes[] = {
        "ExternalSingletones::GetSingletone(",
        "ExternalSingletones::GetSingletone2(",
        "LockFreeUnorderedMapHandle::insert(void const*, std::shared_ptr<ITargetDeallocator>",
        "NetObjCounter::ToString(",
        "NetObjCounter::StackTraceDump(std::basic_ofstream<char",
        "NetObjCounter::doToString(",
    };
    for (const char* prefix : prefixes) {
        bool found = false;
        // rfind with position 0 can match only at the very start, which makes it a prefix test
        // without scanning the rest of the name.
        for (const std::string& name : names)
            found = found || name.rfind(prefix, 0) == 0;
        EXPECT_TRUE(found) << prefix;
    }
}

TEST(Exports, InternalsStayHidden)
{
    if (RunCommand("command -v objdump").empty())
        GTEST_SKIP() << "objdump is not installed";
    for (const std::string& name : DefinedExports()) {
        EXPECT_EQ(name.rfind("pg::", 0), std::string::npos) << name;
        EXPECT_EQ(name.rfind("linuxhost::", 0), std::string::npos) << name;
    }
}

}  // namespace
