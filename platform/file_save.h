#pragma once
// The one way the program writes a file it keeps (project, settings, sidecars): the content goes
// whole into a new file beside the target, every write, the sync to disk and the close are
// checked, and only then is the new file put in place. A failure at any step removes the new
// file, leaves the target byte for byte as it was, writes the reason (say "No space left on
// device") to standard error and throws EIniError "Unable to write to <path>".
#include <string>
#include <string_view>

// Replaces the file at path (or makes it) with data, keeping the old file's permissions. A path
// that is a symbolic link replaces the file it leads to, not the link.
void SaveFileWhole(const std::string& path, std::string_view data);

// Puts a file with data at path only when nothing is there: a file that appears meanwhile wins,
// and the result is then false (nothing is thrown).
bool SaveNewFileWhole(const std::string& path, std::string_view data);
