#pragma once
// Who runs the program and on which machine, for banners and reports.
#include <string>

namespace linuxhost {

// The machine's host name; empty when it cannot be read.
std::string HostName();
// Login name of the user the process runs as: the password database, else $USER, else empty.
std::string UserName();

}  // namespace linuxhost
