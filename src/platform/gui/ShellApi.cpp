#include "ShellApi.h"

#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <memory>
#include <vector>

#include "Forms.h"

namespace lv {

void ShellOpen(QObject* Owner, const std::string& Path, std::function<void()> OnFailure) {
    auto fail = std::make_shared<std::function<void()>>(std::move(OnFailure));
    auto reported = std::make_shared<bool>(false);
    auto report = [fail, reported] {
        if (*reported) return;
        *reported = true;
        if (*fail) Guarded(*fail);
    };
    const QString exe = QStandardPaths::findExecutable(QString::fromLatin1(DesktopOpener));
    if (exe.isEmpty()) {
        // Reported from the event loop, as a failed start would be.
        QMetaObject::invokeMethod(Owner, report, Qt::QueuedConnection);
        return;
    }
    // The path goes over as its own bytes. Qt hands arguments to the child
    // as text, which turns a name that is not UTF-8 into another name; the
    // child runs the opener itself instead, with the bytes made ready here
    // (nothing may be allocated between fork and exec). A path that starts
    // with a dash would read as an option.
    auto args = std::make_shared<std::vector<std::string>>();
    const QByteArray exeBytes = QFile::encodeName(exe);
    args->emplace_back(exeBytes.constData(), static_cast<size_t>(exeBytes.size()));
    args->push_back(!Path.empty() && Path.front() == '-' ? "./" + Path : Path);
    auto argv = std::make_shared<std::vector<char*>>();
    for (std::string& a : *args) argv->push_back(a.data());
    argv->push_back(nullptr);

    auto* p = new QProcess(Owner);
    QObject::connect(p, &QProcess::errorOccurred, p, [p, report](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) {
            report();
            p->deleteLater();
        }
    });
    QObject::connect(p, &QProcess::finished, p, [p, report](int code, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit || code != 0) report();
        p->deleteLater();
    });
    // The opener's own chatter is not ours to show.
    p->setStandardInputFile(QProcess::nullDevice());
    p->setStandardOutputFile(QProcess::nullDevice());
    p->setStandardErrorFile(QProcess::nullDevice());
    p->setProgram(exe);
    p->setChildProcessModifier([args, argv] {
        execv((*argv)[0], argv->data());
        _exit(127);  // could not run it: reported as a failure
    });
    p->start(QIODevice::NotOpen);
}

}  // namespace lv
