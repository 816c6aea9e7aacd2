#include "platform/file_save.h"

#include "platform/errors.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

// What went wrong, kept until it is logged and turned into the user's message.
struct Failure {
    std::string step;
    std::string reason;
};

[[noreturn]] void Fail(const std::string& step, int error)
{
    throw Failure{step, std::system_category().message(error)};
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a chain of symbolic links leads to, so that saving through a link keeps the link.
std::string FollowLinks(std::string path)
{
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::string target(size_t(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0)
            Fail("reading the link " + path, errno);
        if (size_t(n) >= target.size())
            Fail("reading the link " + path, ENAMETOOLONG);
        target.resize(size_t(n));
        path = !target.empty() && target[0] == '/' ? target : FolderOf(path) + "/" + target;
    }
    Fail("following links", ELOOP);
}

// A new file beside the target, removed again unless it was put in place.
class NewFile {
public:
    explicit NewFile(const std::string& target)
    {
        static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        thread_local std::mt19937 random{std::random_device{}()};
        std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = target + '.';
            for (int i = 0; i < 6; ++i)
                name += kChars[pick(random)];
            // 0666 and the umask, as any new file gets; O_EXCL: never someone else's file.
            fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
            if (fd_ >= 0) {
                name_ = std::move(name);
                return;
            }
            if (errno != EEXIST)
                Fail("creating a file beside it", errno);
        }
        Fail("creating a file beside it", EEXIST);
    }
    ~NewFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!name_.empty())
            ::unlink(name_.c_str());
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    const std::string& Name() const { return name_; }

    // Every byte written, synced to disk and closed, each step's result checked: a full disk
    // shows at one of them, whether the data was still in a cache or not.
    void WriteAll(std::string_view data)
    {
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                Fail("writing", errno);
            if (n == 0)
                Fail("writing", ENOSPC);
            done += size_t(n);
        }
        while (::fsync(fd_) != 0)
            if (errno != EINTR)
                Fail("syncing to disk", errno);
        const int fd = fd_;
        fd_ = -1;
        // Linux frees the descriptor also when close is interrupted, and the data is on disk by
        // now, so only another error counts.
        if (::close(fd) != 0 && errno != EINTR)
            Fail("closing", errno);
    }

    // The name is no longer ours to remove.
    void Placed() { name_.clear(); }

    int Descriptor() const { return fd_; }

private:
    std::string name_;
    int fd_ = -1;
};

void Log(const std::string& path, const Failure& f)
{
    std::fprintf(stderr, "Unable to write to %s (%s): %s\n", path.c_str(), f.step.c_str(), f.reason.c_str());
}

// The new name is on disk only once its folder is synced. Not a failure of the save when that
// sync fails: the file is in place by then, and the old one gone.
void SyncFolder(const std::string& path)
{
    const int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0)
        Log(path, Failure{"syncing its folder", std::system_category().message(errno)});
    if (fd >= 0)
        ::close(fd);
}

} // namespace

void SaveFileWhole(const std::string& path, std::string_view data)
{
    try {
        const std::string target = FollowLinks(path);
        struct stat old {};
        const bool exists = ::stat(target.c_str(), &old) == 0;
        if (exists) {
            // A folder, a device or a pipe under this name is not ours to replace, and a file the
            // user made read-only is not replaced behind their back.
            if (!S_ISREG(old.st_mode))
                Fail("replacing what is not a regular file", S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
            if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
                Fail("checking write permission", errno);
        }
        NewFile file(target);
        if (exists) {
            struct stat now {};
            const mode_t mode = old.st_mode & 07777;
            // Kept where the file system can; FAT-like ones refuse modes they cannot store, and
            // the content matters more than the mode.
            if (::fstat(file.Descriptor(), &now) == 0 && (now.st_mode & 07777) != mode
                && ::fchmod(file.Descriptor(), mode) != 0)
                Log(path, Failure{"keeping its permissions", std::system_category().message(errno)});
        }
        file.WriteAll(data);
        if (::rename(file.Name().c_str(), target.c_str()) != 0)
            Fail("renaming into place", errno);
        file.Placed();
        SyncFolder(target);
    } catch (const Failure& f) {
        Log(path, f);
        throw EIniError("Unable to write to " + path);
    }
}

bool SaveNewFileWhole(const std::string& path, std::string_view data)
{
    try {
        NewFile file(path);
        file.WriteAll(data);
        // A link, unlike a rename, never replaces a file that is already there.
        if (::link(file.Name().c_str(), path.c_str()) != 0) {
            if (errno == EEXIST)
                return false;
            Fail("linking into place", errno);
        }
        SyncFolder(path);
        return true;
    } catch (const Failure& f) {
        Log(path, f);
        throw EIniError("Unable to write to " + path);
    }
}
