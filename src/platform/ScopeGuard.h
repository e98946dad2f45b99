// Work undone on every way out of a scope, thrown or not, instead of a catch
// block that repeats the reset by hand.
#pragma once

#include <utility>

namespace lv {

// Runs F when the scope ends.
template <class F>
class TScopeExit {
public:
    explicit TScopeExit(F f) : FF(std::move(f)) {}
    ~TScopeExit() { FF(); }
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;

private:
    F FF;
};

// Holds FLAG true for the scope (a re-entry guard) and clears it on the way out.
class TFlagScope {
public:
    explicit TFlagScope(bool& Flag) : FFlag(Flag) { FFlag = true; }
    ~TFlagScope() { FFlag = false; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& FFlag;
};

// Holds OBJ's updates (BeginUpdate / EndUpdate) for the scope.
template <class T>
class TUpdateScope {
public:
    explicit TUpdateScope(T& Obj) : FObj(Obj) { FObj.BeginUpdate(); }
    ~TUpdateScope() { FObj.EndUpdate(); }
    TUpdateScope(const TUpdateScope&) = delete;
    TUpdateScope& operator=(const TUpdateScope&) = delete;

private:
    T& FObj;
};

}  // namespace lv
