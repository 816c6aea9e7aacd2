#pragma once
// The private folder of one full DVD build: <work folder>/.dvdbuild-XXXXXX.
//
// A build that never reaches its clean-up (a crash, a kill, a logout, a power cut) would leave
// its folder, up to a DVD's worth of videos, hidden in the work folder for ever. So each build
// holds an flock on its own folder for as long as it lives; the kernel drops the lock when the
// process ends, however it ends. A build making its folder first removes every build folder of
// the same work folder whose lock it can take: those belong to no running build. A folder whose
// lock is held belongs to a running build, in this program or another copy of it, and stays.
//
//   TBuildFolder folder;
//   if (!folder.Make(work, &error)) ...
//   ... write into folder.Path() ...
//   ... delete what was written, remove the folder ...
//   folder.Release();
//
// Making (sweep, mkdtemp, lock) runs under an flock on the work folder itself, so one build's
// sweep never meets another's folder between its mkdtemp and its lock. Where the file system
// has no flock, the build goes on without locks and nothing is swept.
#include <string>

class TBuildFolder {
public:
    static constexpr const char* kPrefix = ".dvdbuild-";

    TBuildFolder() = default;
    ~TBuildFolder();
    TBuildFolder(const TBuildFolder&) = delete;
    TBuildFolder& operator=(const TBuildFolder&) = delete;

    // Removes the stale build folders of workFolder ("" is the current folder), then makes and
    // locks a new one. False, with the reason in *error, when no folder could be made.
    bool Make(const std::string& workFolder, std::string* error);
    // The folder made, "" before Make and after Release.
    const std::string& Path() const { return path_; }
    // Gives up the folder and its lock; the folder is left as it is on disk (the next build
    // removes what remains).
    void Release();

private:
    std::string path_;
    int lockFd_ = -1;
};
