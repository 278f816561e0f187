/*
 * Checks that the parts of an ELF file which its headers promise are really there. The checks
 * build on one another: the header is read only once the size allows it, the program header table
 * only once its place is known to lie in the file, and the segments are judged from that table.
 */
#include "platform/process/elf_image.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/files/unique_fd.h"

namespace linuxhost {
namespace {

#if UINTPTR_MAX > 0xFFFFFFFFu
using Ehdr = Elf64_Ehdr;
using Phdr = Elf64_Phdr;
// The class of this build, since a process can only load libraries of its own word size.
constexpr unsigned char kClass = ELFCLASS64;
#else
using Ehdr = Elf32_Ehdr;
using Phdr = Elf32_Phdr;
constexpr unsigned char kClass = ELFCLASS32;
#endif

// Reads exactly `length` bytes at `offset`; false on a short read or an error.
bool ReadAt(int fd, void* out, size_t length, uint64_t offset) {
    auto* bytes = static_cast<unsigned char*>(out);
    size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        // Zero means the file ended early, perhaps cut since its size was taken.
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// True when [offset, offset + length) lies inside a file of `size` bytes.
bool Inside(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

}  // namespace

bool ElfImageFitsFile(const std::string& path, std::string& reason) {
    UniqueFd fd = OpenFile(path, O_RDONLY);
    if (!fd) {
        reason = std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        reason = "not a regular file";
        return false;
    }
    const auto size = static_cast<uint64_t>(status.st_size);
    Ehdr header{};
    if (size < sizeof header || !ReadAt(fd.Get(), &header, sizeof header, 0)) {
        reason = "file too short for an ELF header";
        return false;
    }
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        reason = "not an ELF file";
        return false;
    }
    if (header.e_ident[EI_CLASS] != kClass) {
        reason = "wrong ELF class";
        return false;
    }
    // The table is read as an array of Phdr, so another entry size would shift the fields.
    if (header.e_phnum == 0 || header.e_phentsize != sizeof(Phdr)) {
        reason = "no usable program headers";
        return false;
    }
    // At most 65535 entries, so the product cannot overflow; 10 entries of 56 bytes make 560.
    const uint64_t tableSize = static_cast<uint64_t>(header.e_phnum) * sizeof(Phdr);
    if (!Inside(header.e_phoff, tableSize, size)) {
        reason = "program headers lie beyond the end of the file";
        return false;
    }
    std::vector<Phdr> segments(header.e_phnum);
    if (!ReadAt(fd.Get(), segments.data(), tableSize, header.e_phoff)) {
        reason = "program headers cannot be read";
        return false;
    }
    // Every byte the loader maps or reads from the file must be there.
    for (const Phdr& segment : segments) {
        // Such a segment takes no bytes from the file, so its offset does not matter.
        if (segment.p_filesz == 0) continue;
        if (!Inside(segment.p_offset, segment.p_filesz, size)) {
            reason = "a segment lies beyond the end of the file (" + std::to_string(size) + " bytes)";
            return false;
        }
    }
    return true;
}

}  // namespace linuxhost
