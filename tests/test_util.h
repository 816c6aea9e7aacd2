#pragma once
// Small helpers shared by the tests: a temporary folder and access to the program data.
#include <QImage>
#include <QString>
#include <QTemporaryDir>
#include <string>

namespace fltest {

// A folder that lives as long as the object.
class TempDir {
public:
    TempDir();
    std::string path() const;                       // without trailing slash
    std::string file(const std::string& name) const; // path + "/" + name
    void write(const std::string& name, const std::string& content) const;
private:
    QTemporaryDir dir_;
};

std::string readFile(const std::string& path);
// The build tree's Data folder (made by the data generators).
std::string dataDir();
// A picture with a recognisable pattern: each quadrant its own colour.
QImage quadrants(int w, int h);

} // namespace fltest
