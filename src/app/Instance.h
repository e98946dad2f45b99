// The command line, and one running program per user and display: a second
// start hands its names to the first and ends.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace lv {

// What the command line asks for. Names are the file and folder arguments
// as bytes, exactly as the shell passed them (a name that is not valid
// UTF-8 stays what it is), made absolute against the working folder so
// another process can take them.
struct TCommandLine {
    enum class TAction { Run, Help, Version, Error };
    TAction Action = TAction::Run;
    std::vector<std::string> Names;
    std::string Message;  // the usage for Help and Error, the version for Version
};

// ARGV as main() received it (the program's name first).
TCommandLine ParseCommandLine(int Argc, const char* const* Argv);

// The message one start sends the running program: a fixed tag, the number
// of names and each name with its length. Anything else, or anything larger
// than the bounds below, is no message.
inline constexpr size_t MaxHandOverBytes = 1 << 20;
inline constexpr size_t MaxHandOverNames = 4096;
std::string EncodeHandOver(const std::vector<std::string>& Names);
// False when BYTES are not exactly one well-formed message.
bool DecodeHandOver(const std::string& Bytes, std::vector<std::string>& Names);

// The socket of the running program: in the user's runtime folder
// ($XDG_RUNTIME_DIR, private to the user), one per display. Empty when there
// is no runtime folder that only the user can reach.
std::string InstanceSocketPath();

class TSingleInstance : public QObject {
    Q_OBJECT
public:
    explicit TSingleInstance(std::string SocketPath, QObject* Parent = nullptr);
    ~TSingleInstance() override;

    enum class THandOver {
        Delivered,      // the running program took the names
        NoneListening,  // nobody listens (a socket left by a program that died counts as nobody)
        NoAnswer,       // something listens but did not take them in time
    };
    // Hands NAMES to a program listening on the socket.
    THandOver HandOver(const std::vector<std::string>& Names, int TimeoutMs = 3000);
    // Listens for later starts, replacing a socket that nobody answers on.
    // False when the socket cannot be made; the program then runs alone.
    bool Listen();
    bool Listening() const;

signals:
    // A later start asked for NAMES (empty: only come forward).
    void Arrived(const std::vector<std::string>& Names);

private:
    void Accept();

    std::string FPath;
    std::unique_ptr<QLocalServer> FServer;
};

}  // namespace lv
