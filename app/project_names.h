#pragma once
// Photo and music paths between the file system, the user and the project file. Paths are kept as the
// file system's bytes (std::string), which need not be UTF-8; only what is shown goes through
// QString.
#include <QString>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Whether the project file can hold the path as a value: it is one line, so a line break in
// the path would come back as something else.
bool ProjectCanHoldPath(const std::string& path);

// The path as the user reads it; bytes that are not UTF-8 show as replacement characters.
QString DisplayPath(const std::string& path);

// The files of a message, line(i) giving the text of file i: each of the first few after a line
// break, then how many more there are, so that a long list still fits on the screen.
QString ShortFileList(std::size_t count, const std::function<QString(std::size_t)>& line);

// Takes the paths that the project file cannot hold out of files, keeping the order of the
// rest, and names them to the user in one message that calls them `what`.
void RefuseUnsavablePaths(std::vector<std::string>& files, const QString& what = QStringLiteral("photos"));
