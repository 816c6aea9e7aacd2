#pragma once
// Where the program keeps its settings and its work.
#include <string>

// The settings file: Config.ini beside the program when that folder is writable, else
// $XDG_CONFIG_HOME/frameloom/Config.ini (~/.config when unset). FRAMELOOM_CONFIG_DIR, when set,
// names the folder instead (tests). Outside the program folder, the settings the program ships
// beside itself are copied there first when no file exists yet.
std::string ConfigFileName();
// Copies the shipped settings file to target when target does not exist (folders made as needed);
// never replaces a file. False when nothing was copied.
bool SeedConfigFile(const std::string& shipped, const std::string& target);
// The default work folder: $HOME/Slidedisc; FRAMELOOM_HOME, when set, stands for $HOME (tests).
std::string DefaultWorkFolder();
