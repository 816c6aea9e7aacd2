#pragma once
// Per-user file type registration in the freedesktop form: a shared-mime-info package that maps
// the extension to our MIME type and describes it, the program's icon in the hicolor theme, and
// a desktop entry that opens such files with the program. Everything goes below the user's data
// folder ($XDG_DATA_HOME, default ~/.local/share); nothing is ever removed, and no default
// application the user chose (mimeapps.list) is touched.
#include <string>

struct TFileType {
    std::string Extension;   // ".sdz"
    std::string MimeType;    // "application/x-frameloom-project"
    std::string Description; // the type's comment
    std::string ProgramPath; // the program file, absolute
    std::string ProgramName; // the desktop entry's Name
    std::string AppId;       // desktop file id (without ".desktop") and icon name
    std::string IconFile;    // PNG picture installed as the icon; empty or unreadable: no icon
    int IconSize = 256;      // the picture's size in pixels (its hicolor folder)
};

// The user's data folder: $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share;
// empty when neither can be found.
std::string UserDataFolder();

// Writes value as the file root + path (path begins with "/"), making the folders below root.
// The file is replaced whole through a temporary file beside it; a file that already holds
// exactly value is left alone (changed, when given, tells which happened). False when a folder
// or the file cannot be written; nothing is left half-written then.
bool WriteClassesRootString(const std::string& root, const std::string& path, const std::string& value,
                            bool* changed = nullptr);

// Registers the type below dataFolder (default: UserDataFolder()) in this order, stopping at the
// first write that fails: the MIME package, the icon, the desktop entry. When something was
// written, or a database is missing, the MIME and desktop databases of that folder are refreshed
// with update-mime-database and update-desktop-database where those are installed (results
// ignored). True when every write succeeded.
bool RegisterFileType(const TFileType& type, const std::string& dataFolder = UserDataFolder());

// The MIME package text for the type (shared-mime-info XML).
std::string MimePackageText(const TFileType& type);
// The desktop entry text for the type; empty when the program path cannot be written into Exec.
std::string DesktopEntryText(const TFileType& type);
// One argument of a desktop entry's Exec key, quoted and escaped as the desktop entry rules ask
// (the quoting rule, then the string escapes of the file); a bare argument when it needs no
// quotes. Empty when the argument cannot be written (empty, or holding a control character).
std::string DesktopExecArgument(const std::string& arg);
