#pragma once
// Where the program keeps its settings and its work.
#include "platform/ini_file.h"

#include <string>

// The settings file: Config.ini beside the program when that folder is writable, else
// $XDG_CONFIG_HOME/frameloom/Config.ini (~/.config when unset). FRAMELOOM_CONFIG_DIR, when set,
// names the folder instead (tests). Outside the program folder, the shipped settings file is
// copied there first when no file exists yet. The file the settings are saved to.
std::string ConfigFileName();
// The settings file the program ships beside itself; FRAMELOOM_SHIPPED_CONFIG, when set, names
// it instead (tests).
std::string ShippedConfigFileName();
// The settings file to read: ConfigFileName() when it exists, else the shipped file when it can
// be read (its copy could not be made, say on a full disk: the shipped settings hold for this
// run), else ConfigFileName() (no settings at all: every value reads as missing).
std::string SettingsFileToRead();
// ConfigFileName() opened for a save (its folder made as needed). While the file does not exist
// (the copy failed) it starts with the shipped file's keys, so a save never puts a file in place
// that lacks them and would read as zeros.
TIniFile OpenSettingsToSave();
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
