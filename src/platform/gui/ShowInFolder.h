// Showing a file in the desktop's file manager: its folder opened with the
// file selected. A file manager that offers the freedesktop.org interface
// for it on the session bus (org.freedesktop.FileManager1, ShowItems) is
// asked for that; otherwise the folder alone is opened with the desktop's
// opener (xdg-open), which every desktop has.
#pragma once

#include <functional>
#include <string>

class QObject;

namespace lv {

// Shows PATH (a file's full path, its own bytes, not necessarily UTF-8) in
// the file manager. Never waits: the bus is asked without blocking, and
// the opener is started the same way. ON_FAILURE runs (on the UI thread)
// when neither way could be taken: no file manager answered and the opener
// could not be started or ended with an error.
void ShowInFolder(QObject* Owner, const std::string& Path, std::function<void()> OnFailure);

// The file:// URI of a path, every byte outside the unreserved ones and "/"
// written as %XX, so a name that is not UTF-8 reaches the file manager as
// it is on disk.
std::string FileUri(const std::string& Path);

// The folder of a path ("/a/b" for "/a/b/c.jpg", "/" for "/c.jpg").
std::string FolderOf(const std::string& Path);

inline constexpr const char* FileManagerService = "org.freedesktop.FileManager1";
inline constexpr const char* FileManagerPath = "/org/freedesktop/FileManager1";

}  // namespace lv
