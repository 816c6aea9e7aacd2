#pragma once
// Where the program's own data lives: the folder "Data" beside the running program.
#include <string>

// Folder of the running program file (no trailing slash).
std::string ProgramFolder();
// The data folder: ProgramFolder() + "/Data", unless an override is set.
std::string ProgramDataFolder();
// Points ProgramDataFolder() somewhere else (tests, tools run from another folder); an empty
// path goes back to the folder beside the program.
void SetProgramDataFolder(const std::string& folder);
// The silent track an album video gets when it has no music: <data>/Music/blank.mp3.
std::string BlankMusicPath();
