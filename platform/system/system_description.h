#pragma once
// What the system says about itself, from /etc/os-release, uname and /proc (the stand-ins for the
// registry's CurrentVersion and CentralProcessor keys and for the native system information).
#include <cstdint>
#include <optional>
#include <string>

namespace linuxhost {

struct OsFacts {
    std::optional<std::string> productName;       // os-release PRETTY_NAME (else NAME)
    std::optional<std::string> version;           // os-release VERSION_ID
    std::optional<std::string> build;             // kernel release
    std::optional<std::string> installationType;  // kernel name ("Linux")
    std::optional<std::string> edition;           // os-release ID
    std::optional<std::string> kind;              // kernel version string ("#1 SMP ...")
};

// osReleasePath: the file to read; empty takes /etc/os-release, else /usr/lib/os-release.
OsFacts ReadOsFacts(const std::string& osReleasePath = std::string());

struct CpuFacts {
    uint32_t processors = 0;    // online logical processors
    uint16_t architecture = 0xFFFF;  // Windows processor-architecture number (9 AMD64, 12 ARM64, ...)
    uint16_t level = 0;         // processor level (x86 only: 3..6)
    uint32_t mhz = 0;           // nominal clock, 0 when unknown
};

CpuFacts ReadCpuFacts();

// Windows architecture number and level of a uname machine name ("x86_64" 9, "aarch64" 12, ...);
// 0xFFFF for an unknown name.
uint16_t ArchitectureOfMachine(const std::string& machine, uint16_t* level = nullptr);

}  // namespace linuxhost
