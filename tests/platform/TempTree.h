// A real temporary folder for listing tests, removed with everything in it
// (permissions restored first) when the test ends.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace lvtest {

class TempTree {
public:
    TempTree() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "lv-tree-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        Root = tmpl;
        chmod(Root.c_str(), 0755);
    }
    ~TempTree() {
        std::error_code ec;
        // Make everything removable again, then remove it.
        for (auto it = std::filesystem::recursive_directory_iterator(
                 Root, std::filesystem::directory_options::skip_permission_denied, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
        }
        chmod(Root.c_str(), 0755);
        std::filesystem::remove_all(Root, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    std::string Path(const std::string& rel) const { return rel.empty() ? Root : Root + "/" + rel; }

    // Writes a file of Size bytes (sparse beyond what it writes).
    std::string File(const std::string& rel, int64_t Size = 0) const {
        const std::string p = Path(rel);
        const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) throw std::runtime_error("cannot create " + p);
        if (Size > 0 && ftruncate(fd, Size) != 0) {
            close(fd);
            throw std::runtime_error("cannot size " + p);
        }
        close(fd);
        return p;
    }
    std::string Dir(const std::string& rel) const {
        const std::string p = Path(rel);
        if (mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) throw std::runtime_error("cannot mkdir " + p);
        return p;
    }
    std::string Link(const std::string& target, const std::string& rel) const {
        const std::string p = Path(rel);
        if (symlink(target.c_str(), p.c_str()) != 0) throw std::runtime_error("cannot link " + p);
        return p;
    }
    // Sets the last-write and last-access times (seconds since 1970, UTC).
    void Times(const std::string& rel, int64_t Write, int64_t Access) const {
        struct timespec ts[2] = {{static_cast<time_t>(Access), 0}, {static_cast<time_t>(Write), 0}};
        utimensat(AT_FDCWD, Path(rel).c_str(), ts, AT_SYMLINK_NOFOLLOW);
    }

    std::string Root;
};

// Runs Body in a child process as an unprivileged user (root reads every
// folder, so access rules can only be seen without root). Returns the
// child's exit code; Body returns the code to exit with.
inline int RunAsNobody(const std::function<int()>& Body) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(97);
        _exit(Body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

}  // namespace lvtest
