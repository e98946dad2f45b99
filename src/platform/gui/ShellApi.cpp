#include "ShellApi.h"

#include <QFile>
#include <QProcess>
#include <memory>
#include <unistd.h>
#include <vector>

#include "Forms.h"

namespace lv {

void ShellOpen(QObject* Owner, const std::string& Path, std::function<void()> OnFailure) {
    auto* p = new QProcess(Owner);
    auto fail = std::make_shared<std::function<void()>>(std::move(OnFailure));
    auto reported = std::make_shared<bool>(false);
    auto report = [fail, reported] {
        if (*reported) return;
        *reported = true;
        if (*fail) Guarded(*fail);
    };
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
    p->setProgram(DesktopOpener);
    p->setArguments({QFile::decodeName(QByteArray(Path.data(), static_cast<qsizetype>(Path.size())))});
    // A file name is bytes, and not every name is valid UTF-8 (a Latin-1
    // name from an old disk): QProcess would hand the opener U+FFFD in its
    // place. So the child runs the opener itself with the exact bytes, once
    // QProcess has set up its files; what QProcess would run after a failed
    // exec is never reached. Only exec and _exit run in the child.
    auto argv = std::make_shared<std::vector<std::string>>(std::vector<std::string>{DesktopOpener, Path});
    auto ptrs = std::make_shared<std::vector<char*>>();
    for (std::string& a : *argv) ptrs->push_back(a.data());
    ptrs->push_back(nullptr);
    p->setChildProcessModifier([argv, ptrs] {
        execvp((*ptrs)[0], ptrs->data());
        _exit(127);
    });
    p->start(QIODevice::NotOpen);
}

}  // namespace lv
