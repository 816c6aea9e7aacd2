// File type registration through the freedesktop shared-mime-info and desktop entry conventions.
#include "platform/file_type.h"

#include "platform/process_runner.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool ReadWhole(const std::string& path, std::string& out)
{
    // What we compare against is a small file of our own; anything else reads as different.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= (1 << 20);
    out.clear();
    char buf[16384];
    while (ok) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        out.append(buf, size_t(n));
    }
    ::close(fd);
    return ok;
}

// Writes all of data to fd; false on any failure.
bool WriteAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

std::string XmlEscape(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

bool HasControl(const std::string& s)
{
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

// A desktop entry string value: a value is one line, and a backslash starts an escape.
std::string DesktopString(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

// Runs a database tool of the system when it is installed; the result does not matter.
void RunIfInstalled(const std::string& tool, const std::string& folder)
{
    const std::string program = ToolFolder() + "/" + tool;
    if (access(program.c_str(), X_OK) != 0)
        return;
    TToolRun run({program, folder});
    run.Run();
}

} // namespace

std::string UserDataFolder()
{
    const std::string data = Env("XDG_DATA_HOME");
    if (!data.empty() && data[0] == '/') // relative values are to be ignored
        return data;
    const std::string home = Env("HOME");
    if (home.empty() || home[0] != '/')
        return {};
    return home + "/.local/share";
}

bool WriteClassesRootString(const std::string& root, const std::string& path, const std::string& value, bool* changed)
{
    if (changed)
        *changed = false;
    if (root.empty() || root[0] != '/' || path.empty() || path[0] != '/')
        return false;
    // The path names a file below root, never one beside or above it: no empty, "." or ".."
    // component.
    for (size_t at = 1; at <= path.size();) {
        const size_t end = std::min(path.find('/', at), path.size());
        const std::string part = path.substr(at, end - at);
        if (part.empty() || part == "." || part == "..")
            return false;
        at = end + 1;
    }
    const std::string target = root + path;

    std::string old;
    if (ReadWhole(target, old) && old == value)
        return true;

    // Each folder on the way made in turn; one that cannot be made ends the write.
    for (size_t slash = target.find('/', 1); slash != std::string::npos; slash = target.find('/', slash + 1)) {
        const std::string folder = target.substr(0, slash);
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    static std::atomic<unsigned> serial{0};
    const std::string temp =
        target + ".new-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    const bool written = WriteAll(fd, value);
    const bool closed = ::close(fd) == 0;
    // rename replaces a link at the target itself, never the file it points to.
    if (!written || !closed || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    if (changed)
        *changed = true;
    return true;
}

std::string MimePackageText(const TFileType& type)
{
    std::ostringstream s;
    s << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
      << "  <mime-type type=\"" << XmlEscape(type.MimeType) << "\">\n"
      << "    <comment>" << XmlEscape(type.Description) << "</comment>\n";
    if (!type.AppId.empty())
        s << "    <icon name=\"" << XmlEscape(type.AppId) << "\"/>\n";
    s << "    <glob pattern=\"*" << XmlEscape(type.Extension) << "\"/>\n"
      << "  </mime-type>\n"
      << "</mime-info>\n";
    return s.str();
}

std::string DesktopExecArgument(const std::string& arg)
{
    if (arg.empty() || HasControl(arg))
        return {};
    static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
    bool quote = false;
    std::string inner;
    for (char c : arg) {
        if (reserved.find(c) != std::string::npos)
            quote = true;
        if (c == '%') {
            inner += "%%"; // a literal percent sign, not a field code
            continue;
        }
        // Inside double quotes these four keep their meaning only behind a backslash.
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            inner += '\\';
        inner += c;
    }
    if (!quote)
        return arg.find('%') == std::string::npos ? arg : inner;
    // The string escapes of the file come on top of the quoting: each backslash is doubled.
    return DesktopString("\"" + inner + "\"");
}

std::string DesktopEntryText(const TFileType& type)
{
    const std::string program = DesktopExecArgument(type.ProgramPath);
    if (program.empty() || type.ProgramPath[0] != '/' || HasControl(type.ProgramName) ||
        HasControl(type.Description) || HasControl(type.MimeType) || HasControl(type.AppId))
        return {};
    std::ostringstream s;
    s << "[Desktop Entry]\n"
      << "Type=Application\n"
      << "Name=" << DesktopString(type.ProgramName) << "\n"
      << "Comment=" << DesktopString(type.Description) << "\n"
      << "Exec=" << program << " %f\n";
    if (!type.AppId.empty())
        s << "Icon=" << DesktopString(type.AppId) << "\n";
    // Only the open command is wanted, not a menu entry.
    s << "NoDisplay=true\n"
      << "Terminal=false\n"
      << "MimeType=" << DesktopString(type.MimeType) << ";\n";
    return s.str();
}

bool RegisterFileType(const TFileType& type, const std::string& dataFolder)
{
    if (dataFolder.empty() || type.AppId.empty() || type.MimeType.empty() || type.Extension.empty())
        return false;
    bool mimeChanged = false, desktopChanged = false;
    bool ok = false;
    do {
        // Extension -> type, with the type's description.
        if (!WriteClassesRootString(dataFolder, "/mime/packages/" + type.AppId + ".xml", MimePackageText(type),
                                    &mimeChanged))
            break;
        // The icon. A missing picture leaves the type without one; that is no failed write.
        std::string picture;
        if (!type.IconFile.empty() && ReadWhole(type.IconFile, picture)) {
            const std::string size = std::to_string(type.IconSize);
            if (!WriteClassesRootString(dataFolder,
                                        "/icons/hicolor/" + size + "x" + size + "/apps/" + type.AppId + ".png",
                                        picture))
                break;
        }
        // The open command.
        const std::string entry = DesktopEntryText(type);
        if (entry.empty() ||
            !WriteClassesRootString(dataFolder, "/applications/" + type.AppId + ".desktop", entry, &desktopChanged))
            break;
        ok = true;
    } while (false);

    // What was written counts, also when a later step failed.
    std::error_code ec;
    if (fs::exists(dataFolder + "/mime/packages/" + type.AppId + ".xml", ec) &&
        (mimeChanged || !fs::exists(dataFolder + "/mime/mime.cache", ec)))
        RunIfInstalled("update-mime-database", dataFolder + "/mime");
    if (ok && (desktopChanged || !fs::exists(dataFolder + "/applications/mimeinfo.cache", ec)))
        RunIfInstalled("update-desktop-database", dataFolder + "/applications");
    return ok;
}
