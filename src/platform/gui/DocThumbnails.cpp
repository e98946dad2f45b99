/*
 * Runs the document helper as a child process and copies its raw output into a bitmap.
 * RenderDocInHelper finds the helper with DocThumbHelperPath and starts it with the file name,
 * width and height as arguments. It runs in an environment that draws offscreen, and its standard
 * output is read through a pipe until end of output or the deadline. Output is copied into the
 * bitmap only when it is exactly width times height times three bytes and the helper exited with
 * status 0. ExtractShellThumbnail turns these failures into exceptions.
 */
#include "DocThumbnails.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "MediaServices.h"
#include "SysUtils.h"

extern char** environ;

namespace lv {

namespace {

using TClock = std::chrono::steady_clock;

// The environment of the helper: ours, drawing without a window system.
std::vector<std::string> HelperEnvironment() {
    // Any inherited QT_QPA_PLATFORM entry is dropped, so the one appended below is the only one
    // the helper sees.
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0) env.emplace_back(*e);
    env.emplace_back("QT_QPA_PLATFORM=offscreen");
    return env;
}

}  // namespace

std::string DocThumbHelperPath() {
    char buf[PATH_MAX];
    // readlink adds no terminating zero, so its returned length bounds the string; a failure gives
    // an empty path, which callers take as a missing helper.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string exe(buf, static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return {};
    return exe.substr(0, slash + 1) + "lumvista-docthumb";
}

bool RenderDocInHelper(const std::string& FileName, TBitmap& Bitmap, std::chrono::milliseconds Timeout) {
    const int w = Bitmap.Width(), h = Bitmap.Height();
    // A size outside 1 to 4096 is refused before any process is started.
    if (w <= 0 || h <= 0 || w > 4096 || h > 4096) return false;
    const std::string helper = DocThumbHelperPath();
    if (helper.empty() || access(helper.c_str(), X_OK) != 0) return false;

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string ws = std::to_string(w), hs = std::to_string(h);
    std::vector<char*> argv = {const_cast<char*>(helper.c_str()), const_cast<char*>(FileName.c_str()),
                               const_cast<char*>(ws.c_str()), const_cast<char*>(hs.c_str()), nullptr};
    std::vector<std::string> env = HelperEnvironment();
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The write end is closed here so that reads see end of output once the helper exits; a
    // nonzero rc means nothing was spawned.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }

    // Exactly the picture's rows, before the deadline.
    const size_t expected = static_cast<size_t>(w) * 3 * static_cast<size_t>(h);
    // One byte beyond the expected size lets excess output be noticed: a 2 by 2 picture expects 12
    // bytes, and a 13th makes got exceed expected.
    std::vector<uint8_t> rows(expected + 1);
    size_t got = 0;
    bool ok = true;
    const TClock::time_point end = TClock::now() + Timeout;
    for (;;) {
        // The time left is worked out again on each pass, so interrupted calls and partial reads
        // all share the one deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - TClock::now()).count();
        if (left <= 0) {
            ok = false;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int pr = poll(&p, 1, static_cast<int>(left));
        if (pr < 0 && errno == EINTR) continue;
        if (pr <= 0) {
            ok = false;
            break;
        }
        const ssize_t n = read(fds[0], rows.data() + got, rows.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // A read error ends the loop like end of output; the byte count is checked after the wait.
        if (n <= 0) break;  // end of output
        got += static_cast<size_t>(n);
        if (got > expected) {
            ok = false;
            break;
        }
    }
    close(fds[0]);
    // Only a helper that overran or wrote too much is killed; the wait below reaps it in every
    // case.
    if (!ok) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ok || got != expected || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;

    if (Bitmap.PixelFormat() != pf24bit) Bitmap.SetPixelFormat(pf24bit);
    for (int y = 0; y < h; ++y)
        std::memcpy(Bitmap.ScanLine(y), rows.data() + static_cast<size_t>(y) * w * 3, static_cast<size_t>(w) * 3);
    Bitmap.Modify();
    return true;
}

bool ExtractShellThumbnail(const std::string& FileName, TBitmap& Bitmap) {
    // A bitmap of no size gives false rather than an exception.
    if (Bitmap.Empty()) return false;  // a request of no size gets no picture
    if (access(DocThumbHelperPath().c_str(), X_OK) != 0)
        throw EPlatformServiceMissing("lumvista-docthumb is not installed beside the program");
    if (!RenderDocInHelper(FileName, Bitmap)) throw EInvalidGraphic("the document cannot be rendered");
    return true;
}

}  // namespace lv
