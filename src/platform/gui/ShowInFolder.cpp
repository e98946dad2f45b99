#include "ShowInFolder.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <memory>

#include "ShellApi.h"

namespace lv {

namespace {

// A file manager that is slow to start (activated on the first call) still
// answers well within this; one that says nothing by then is taken to have
// done its work, and no second window is opened beside it.
constexpr int kCallTimeoutMs = 15000;

}  // namespace

std::string FileUri(const std::string& Path) {
    const QByteArray bytes(Path.data(), static_cast<qsizetype>(Path.size()));
    const QByteArray encoded = bytes.toPercentEncoding("/");
    return "file://" + std::string(encoded.constData(), static_cast<size_t>(encoded.size()));
}

std::string FolderOf(const std::string& Path) {
    const size_t slash = Path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return Path.substr(0, slash);
}

void ShowInFolder(QObject* Owner, const std::string& Path, std::function<void()> OnFailure) {
    auto fallBack = [Owner, Path, OnFailure] { ShellOpen(Owner, FolderOf(Path), OnFailure); };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        fallBack();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(FileManagerService),
                                                       QString::fromLatin1(FileManagerPath),
                                                       QString::fromLatin1(FileManagerService), QStringLiteral("ShowItems"));
    // The URI is plain ASCII (every other byte is escaped); the startup id is
    // empty, as the caller has no startup notification of its own.
    call << QStringList{QString::fromLatin1(FileUri(Path))} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), Owner);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, Owner, [watcher, fallBack] {
        watcher->deleteLater();
        if (!watcher->isError()) return;
        // No file manager of that kind (no such name, nothing activatable, or
        // it does not know the call): the folder alone. A call that went
        // unanswered reached one that is busy: it is not asked twice.
        const QDBusError::ErrorType e = watcher->error().type();
        if (e == QDBusError::NoReply || e == QDBusError::Timeout || e == QDBusError::TimedOut) return;
        fallBack();
    });
}

}  // namespace lv
