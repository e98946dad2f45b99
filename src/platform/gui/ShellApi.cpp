#include "ShellApi.h"

#include <QFile>
#include <QProcess>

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
    // The path goes over as bytes: a name that is not UTF-8 still arrives.
    p->setArguments({QFile::decodeName(QByteArray(Path.data(), static_cast<qsizetype>(Path.size())))});
    p->start(QIODevice::NotOpen);
}

}  // namespace lv
