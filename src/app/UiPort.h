// The way back from a worker to the user-interface thread: a worker posts a
// function, which runs on that thread with the target object, or never
// when the target has gone meanwhile. Workers hold the port, never the
// target.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <functional>
#include <memory>
#include <mutex>

namespace lv {

template <class T>
class TUiPort {
public:
    explicit TUiPort(T* Target) : FTarget(Target) {}

    // Queues FN for the target's thread.
    void Post(std::function<void(T&)> Fn) {
        std::lock_guard lock(FM);
        if (!FTarget) return;
        T* target = FTarget;
        QMetaObject::invokeMethod(
            target, [target, fn = std::move(Fn)] { fn(*target); }, Qt::QueuedConnection);
    }
    // The target goes: nothing posted from now on runs, and what was posted
    // before is dropped with it by Qt.
    void Close() {
        std::lock_guard lock(FM);
        FTarget = nullptr;
    }

private:
    std::mutex FM;
    T* FTarget;
};

}  // namespace lv
