#include "Instance.h"

#include <QCommandLineParser>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "ByteOrder.h"

namespace lv {

namespace {

// "LVOPEN1\n", then the payload's length (32 bits, little end first), then
// the number of names and each name as its length and bytes.
constexpr char kTag[] = "LVOPEN1\n";
constexpr size_t kTagSize = sizeof kTag - 1;
constexpr size_t kHeaderSize = kTagSize + 4;

// A start that connects and says nothing is dropped after this long.
constexpr int kReadTimeoutMs = 5000;
constexpr char kAck = '\x06';

std::string WorkingFolder() {
    std::string buf(4096, '\0');
    while (!getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE || buf.size() > (1u << 20)) return {};
        buf.resize(buf.size() * 2);
    }
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

std::string Absolute(const std::string& Name, const std::string& Cwd) {
    if (Name.empty() || Name[0] == '/' || Cwd.empty()) return Name;
    return Cwd == "/" ? "/" + Name : Cwd + "/" + Name;
}

void AppendLE32(std::string& Out, uint32_t V) {
    uint8_t b[4];
    PutLE32(b, V);
    Out.append(reinterpret_cast<const char*>(b), 4);
}

// A folder only its owner can enter: the runtime folder's own protection.
bool PrivateFolder(const std::string& Path) {
    struct stat st {};
    return lstat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
           (st.st_mode & 077) == 0;
}

std::string DisplayTag() {
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d) d = std::getenv("WAYLAND_DISPLAY");
    std::string tag = d && *d ? d : "none";
    for (char& c : tag)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) c = '_';
    return tag.substr(0, 64);
}

}  // namespace

TCommandLine ParseCommandLine(int Argc, const char* const* Argv) {
    TCommandLine r;
    QStringList args;
    for (int i = 0; i < Argc; ++i) args << QString::fromLocal8Bit(Argv[i]);

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    const QCommandLineOption help({"h", "help"}, {});
    const QCommandLineOption version({"v", "version"}, {});
    parser.addOption(help);
    parser.addOption(version);
    parser.addPositionalArgument("names", {}, "[FOLDER | FILE ...]");

    if (!parser.parse(args)) {
        r.Action = TCommandLine::TAction::Error;
        r.Message = parser.errorText().toStdString();
        return r;
    }
    if (parser.isSet(help)) {
        r.Action = TCommandLine::TAction::Help;
        return r;
    }
    if (parser.isSet(version)) {
        r.Action = TCommandLine::TAction::Version;
        return r;
    }
    // The names as the bytes of argv, in their order: the parser's strings
    // went through the locale's decoding, which loses names that are not
    // valid in it. The parser has accepted every option, so what is left
    // are the arguments that are no option: those not starting with "-"
    // (a lone "-" is a name) and everything after "--".
    const std::string cwd = WorkingFolder();
    bool optionsEnded = false;
    for (int i = 1; i < Argc; ++i) {
        const std::string a = Argv[i];
        if (!optionsEnded && a == "--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && a.size() > 1 && a[0] == '-') continue;
        if (a.empty()) continue;
        r.Names.push_back(Absolute(a, cwd));
    }
    return r;
}

std::string EncodeHandOver(const std::vector<std::string>& Names) {
    std::string payload;
    AppendLE32(payload, static_cast<uint32_t>(Names.size()));
    for (const std::string& n : Names) {
        AppendLE32(payload, static_cast<uint32_t>(n.size()));
        payload += n;
    }
    std::string out(kTag, kTagSize);
    AppendLE32(out, static_cast<uint32_t>(payload.size()));
    return out + payload;
}

bool DecodeHandOver(const std::string& Bytes, std::vector<std::string>& Names) {
    Names.clear();
    if (Bytes.size() < kHeaderSize + 4 || Bytes.size() > MaxHandOverBytes) return false;
    if (Bytes.compare(0, kTagSize, kTag, kTagSize) != 0) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(Bytes.data());
    const size_t payload = GetLE32(p + kTagSize);
    if (payload != Bytes.size() - kHeaderSize) return false;
    size_t at = kHeaderSize;
    const size_t count = GetLE32(p + at);
    at += 4;
    if (count > MaxHandOverNames) return false;
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) {
        if (Bytes.size() - at < 4) return false;
        const size_t len = GetLE32(p + at);
        at += 4;
        if (len == 0 || len > Bytes.size() - at) return false;
        std::string n = Bytes.substr(at, len);
        // Names are absolute paths of one line each, without the byte that
        // ends a C string.
        if (n[0] != '/' || n.find('\0') != std::string::npos) return false;
        names.push_back(std::move(n));
        at += len;
    }
    if (at != Bytes.size()) return false;
    Names = std::move(names);
    return true;
}

std::string InstanceSocketPath() {
    std::string folder;
    if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt == '/' && PrivateFolder(rt)) {
        folder = rt;
    } else {
        // No runtime folder: one of our own in /tmp, made private, and
        // refused when someone else made it first.
        folder = "/tmp/lumvista-" + std::to_string(getuid());
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
        if (!PrivateFolder(folder)) return {};
    }
    return folder + "/lumvista-" + DisplayTag() + ".socket";
}

TSingleInstance::TSingleInstance(std::string SocketPath, QObject* Parent)
    : QObject(Parent), FPath(std::move(SocketPath)) {}

TSingleInstance::~TSingleInstance() = default;

TSingleInstance::THandOver TSingleInstance::HandOver(const std::vector<std::string>& Names, int TimeoutMs) {
    if (FPath.empty()) return THandOver::NoneListening;
    QLocalSocket socket;
    socket.connectToServer(QString::fromLocal8Bit(FPath.c_str()));
    if (!socket.waitForConnected(TimeoutMs)) return THandOver::NoneListening;
    const std::string message = EncodeHandOver(Names);
    if (message.size() > MaxHandOverBytes) return THandOver::NoAnswer;
    socket.write(message.data(), static_cast<qint64>(message.size()));
    if (!socket.waitForBytesWritten(TimeoutMs)) return THandOver::NoAnswer;
    while (socket.bytesAvailable() < 1)
        if (!socket.waitForReadyRead(TimeoutMs)) return THandOver::NoAnswer;
    char ack = 0;
    return socket.getChar(&ack) && ack == kAck ? THandOver::Delivered : THandOver::NoAnswer;
}

bool TSingleInstance::Listen() {
    if (FPath.empty()) return false;
    const QString name = QString::fromLocal8Bit(FPath.c_str());
    FServer = std::make_unique<QLocalServer>();
    // No socket options: with them Qt binds elsewhere and renames the socket
    // over the path, which would take it from a program that runs. The
    // folder is the user's own; the file is made the user's alone below.
    if (!FServer->listen(name)) {
        // A socket file that nobody answers on is what a program that was
        // killed leaves behind.
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(500)) {
            FServer.reset();
            return false;
        }
        QLocalServer::removeServer(name);
        if (!FServer->listen(name)) {
            FServer.reset();
            return false;
        }
    }
    chmod(FPath.c_str(), 0600);
    connect(FServer.get(), &QLocalServer::newConnection, this, &TSingleInstance::Accept);
    return true;
}

bool TSingleInstance::Listening() const { return FServer && FServer->isListening(); }

void TSingleInstance::Accept() {
    while (QLocalSocket* raw = FServer->nextPendingConnection()) {
        QPointer<QLocalSocket> socket(raw);
        connect(raw, &QLocalSocket::disconnected, raw, &QObject::deleteLater);
        auto buffer = std::make_shared<std::string>();
        QTimer::singleShot(kReadTimeoutMs, raw, [socket] {
            if (socket) socket->abort();
        });
        connect(raw, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            if (!socket) return;
            const QByteArray more = socket->readAll();
            buffer->append(more.constData(), static_cast<size_t>(more.size()));
            if (buffer->size() > MaxHandOverBytes) {
                socket->abort();
                return;
            }
            if (buffer->size() < kHeaderSize) return;
            const size_t payload = GetLE32(reinterpret_cast<const uint8_t*>(buffer->data()) + kTagSize);
            if (buffer->compare(0, kTagSize, kTag, kTagSize) != 0 || payload > MaxHandOverBytes - kHeaderSize) {
                socket->abort();
                return;
            }
            if (buffer->size() < kHeaderSize + payload) return;
            std::vector<std::string> names;
            if (!DecodeHandOver(*buffer, names)) {
                socket->abort();
                return;
            }
            buffer->clear();
            socket->putChar(kAck);
            socket->flush();
            socket->disconnectFromServer();
            emit Arrived(names);
        });
    }
}

}  // namespace lv
