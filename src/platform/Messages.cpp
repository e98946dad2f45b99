#include "Messages.h"

namespace lv {

namespace {
TProcessMessagesHook gHook = nullptr;
void* gContext = nullptr;
}  // namespace

void SetProcessMessagesHook(TProcessMessagesHook Hook, void* Context) {
    gHook = Hook;
    gContext = Context;
}

void ProcessMessages() {
    if (gHook) gHook(gContext);
}

}  // namespace lv
