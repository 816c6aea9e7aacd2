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
// The user's home folder ($HOME; FRAMELOOM_HOME, when set, stands for it) and their documents
// folder (the desktop's documents folder, else home/Documents), when it exists; else home.
std::string UserHomeFolder();
std::string UserDocumentsFolder();

// The data folder the program works in. The menu editor adds and deletes background pictures
// and their sidecars there, so it must be writable: programData itself when it is, else
// userData, copied from programData the first time (a copy that fails leaves programData in use).
std::string WritableDataFolder(const std::string& programData, const std::string& userData, bool programWritable);
// Points the program at WritableDataFolder(<program>/Data, $XDG_DATA_HOME/frameloom/Data, ...).
void UseWritableDataFolder();
