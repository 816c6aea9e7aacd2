#pragma once
// Where the program keeps its settings and its work.
#include <string>

// The settings file: Config.ini beside the program when that folder is writable, else
// $XDG_CONFIG_HOME/frameloom/Config.ini (~/.config when unset). FRAMELOOM_CONFIG_DIR, when set,
// names the folder instead (tests).
std::string ConfigFileName();
// The default work folder: $HOME/Slidedisc; FRAMELOOM_HOME, when set, stands for $HOME (tests).
std::string DefaultWorkFolder();
