#pragma once
#include <string>

namespace linuxhost {

// Folder of the running program (/proc/self/exe), without a trailing '/'.
std::string ProgramFolder();
// Full path of the running program.
std::string ProgramPath();
// The user's local application data: $XDG_DATA_HOME, else ~/.local/share.
std::string LocalAppDataFolder();
// The user's state data (logs, histories): $XDG_STATE_HOME, else ~/.local/state.
std::string StateFolder();
// The user's configuration folder: $XDG_CONFIG_HOME, else ~/.config.
std::string ConfigFolder();
// Temporary files: $TMPDIR, else /tmp.
std::string TempFolder();
// A new folder only this user can enter, "<TempFolder()>/<prefix>-XXXXXX"; empty on failure.
std::string MakeTempFolder(const std::string& prefix);
// The user's runtime folder ($XDG_RUNTIME_DIR); empty when unset.
std::string RuntimeFolder();
// Makes `path` (mode 0700) when missing and checks what is there: a folder, not a link, owned by
// this user, mode 0700. False with `problem` saying what is wrong otherwise; nothing is changed
// in a folder that fails the check.
bool MakePrivateFolder(const std::string& path, std::string& problem);
// The user's home folder ($HOME, else the password database).
std::string HomeFolder();

}  // namespace linuxhost
