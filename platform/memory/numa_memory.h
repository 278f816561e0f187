#pragma once
// The machine's NUMA layout and memory bound to one node (libnuma). A machine without NUMA
// support answers as one with a single node would, or -1 where it asks for a node.
#include <cstddef>

namespace linuxhost {

// Highest node number; -1 when the system has no NUMA support.
int HighestNumaNode();
// Node of a processor; -1 with errno's value in `error` when it cannot tell.
int NumaNodeOfProcessor(int processor, int& error);

// Size of a memory page.
std::size_t MemoryPageSize();
// Private read-write pages of `length` bytes (a multiple of the page size) placed on `node`;
// null with errno's value in `error` when the system refuses the mapping. Give them back with
// UnmapPages.
void* MapPagesOnNode(std::size_t length, int node, int& error);
// False with errno's value in `error` when the system refuses.
bool UnmapPages(void* base, std::size_t length, int& error);

}  // namespace linuxhost
