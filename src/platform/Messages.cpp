#include "Messages.h"

#include <atomic>
#include <thread>

namespace lv {

namespace {
std::atomic<TProcessMessagesHook> gHook{nullptr};
std::atomic<void*> gContext{nullptr};
// Events are the user-interface thread's: only the thread that set the
// hook runs it. A walk on a worker has no events to let through.
std::atomic<std::thread::id> gHookThread{};
}  // namespace

void SetProcessMessagesHook(TProcessMessagesHook Hook, void* Context) {
    gHookThread.store(std::this_thread::get_id());
    gContext.store(Context);
    gHook.store(Hook);
}

void ProcessMessages() {
    const TProcessMessagesHook hook = gHook.load();
    if (hook && gHookThread.load() == std::this_thread::get_id()) hook(gContext.load());
}

}  // namespace lv
