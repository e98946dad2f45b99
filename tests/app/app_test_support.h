// What every test of the program's windows shares: the one application
// object of the process, and an environment variable set for one test only.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include <QTest>

#include "Forms.h"
#include "UnitMein.h"

namespace lv::test {

// The application object, made once for the whole test program (every test
// file asks for the same one).
inline TApplication& App() {
    static int argc = 1;
    static char arg0[] = "app_tests";
    static char* argv[] = {arg0, nullptr};
    static TApplication* app = [] {
        auto* a = new TApplication(argc, argv);
        a->Title = "Lumvista";
        // Closing the main window must not end a test's own event loops.
        a->setQuitOnLastWindowClosed(false);
        return a;
    }();
    return *app;
}

// Sets (or, with nullptr, unsets) NAME until the end of the scope, so a test
// that fails half-way leaves the environment as it found it.
class TScopedEnv {
public:
    TScopedEnv(const char* Name, const char* Value) : FName(Name) {
        if (const char* old = std::getenv(Name)) FOld = old;
        if (Value)
            setenv(Name, Value, 1);
        else
            unsetenv(Name);
    }
    ~TScopedEnv() {
        if (FOld)
            setenv(FName.c_str(), FOld->c_str(), 1);
        else
            unsetenv(FName.c_str());
    }
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
    std::string FName;
    std::optional<std::string> FOld;
};

// The window's walks and loads run on workers: events are let through until
// nothing is under way (no fill running, no picture awaited). False when it
// does not settle within about five seconds.
inline bool Settle(TFormMein& Form) {
    QCoreApplication::processEvents();
    for (int i = 0; i < 1000 && !Form.Settled(); ++i) QTest::qWait(5);
    return Form.Settled();
}

}  // namespace lv::test
