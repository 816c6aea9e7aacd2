#include "dvd/build_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Descriptors here are close-on-exec: a lock that leaked into a tool (or the tool's own children)
// would outlive this program and keep its folder from ever being removed.
class TFd {
public:
    explicit TFd(int fd = -1) : fd_(fd) {}
    ~TFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int get() const { return fd_; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// A folder below `at`, never through a symbolic link; -1 for anything else.
int OpenFolder(int at, const char* name)
{
    int fd;
    do
        fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

bool Lock(int fd, int how)
{
    while (::flock(fd, how) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

// The names in a folder, read before anything in it changes.
std::vector<std::string> Names(int folderFd)
{
    std::vector<std::string> names;
    const int fd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return names;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    ::rewinddir(dir);
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// Empties the folder open as folderFd: files and links are unlinked (a link's target is never
// touched), folders emptied the same way and removed. A folder of another file system (something
// mounted in there) is left. True when nothing is left.
bool RemoveContents(int folderFd, dev_t device)
{
    bool all = true;
    for (const std::string& name : Names(folderFd)) {
        struct stat st {};
        if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            all = false;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            all = ::unlinkat(folderFd, name.c_str(), 0) == 0 && all;
            continue;
        }
        const TFd sub(OpenFolder(folderFd, name.c_str()));
        if (sub.get() < 0 || ::fstat(sub.get(), &st) != 0 || st.st_dev != device || !RemoveContents(sub.get(), device) ||
            ::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) != 0)
            all = false;
    }
    return all;
}

// Removes every build folder in the work folder whose lock can be taken. Anything else of that
// name (a file, a symbolic link, a folder of another file system) stays.
void SweepStale(int workFd)
{
    struct stat work {};
    if (::fstat(workFd, &work) != 0)
        return;
    const std::string prefix = TBuildFolder::kPrefix;
    for (const std::string& name : Names(workFd)) {
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const TFd folder(OpenFolder(workFd, name.c_str()));
        struct stat st {};
        if (folder.get() < 0 || ::fstat(folder.get(), &st) != 0 || st.st_dev != work.st_dev)
            continue;
        // Held: a running build's. Any other failure: the lock cannot tell, so the folder stays.
        if (!Lock(folder.get(), LOCK_EX | LOCK_NB))
            continue;
        if (RemoveContents(folder.get(), st.st_dev))
            ::unlinkat(workFd, name.c_str(), AT_REMOVEDIR);
        // Closing the descriptor drops the lock.
    }
}

} // namespace

TBuildFolder::~TBuildFolder() { Release(); }

bool TBuildFolder::Make(const std::string& workFolder, std::string* error)
{
    Release();
    const std::string work = workFolder.empty() ? std::string(".") : workFolder;
    // Held until the new folder is locked: builds sweep and make their folders one at a time.
    TFd workFd(::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (workFd.get() >= 0 && Lock(workFd.get(), LOCK_EX))
        SweepStale(workFd.get());

    std::string templ = work + "/" + kPrefix + "XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {
        if (error)
            *error = std::strerror(errno);
        return false;
    }
    path_ = buf.data();
    // Without a lock (a file system without flock) the build goes on; no build sweeps there.
    TFd own(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (own.get() >= 0 && Lock(own.get(), LOCK_EX | LOCK_NB))
        lockFd_ = own.release();
    return true;
}

void TBuildFolder::Release()
{
    if (lockFd_ >= 0)
        ::close(lockFd_);
    lockFd_ = -1;
    path_.clear();
}
