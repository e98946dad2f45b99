// The hook through which long-running core work lets waiting user-interface
// events through. The application object installs the real one; the core
// itself never depends on the GUI, and tests install a no-op or a counter.
#pragma once

namespace lv {

using TProcessMessagesHook = void (*)(void* Context);

// Installs HOOK (nullptr: none). Returns nothing; the previous hook is lost.
void SetProcessMessagesHook(TProcessMessagesHook Hook, void* Context);
// Lets waiting events through, if a hook is installed, on the thread that
// installed it (elsewhere it does nothing).
void ProcessMessages();

}  // namespace lv
