// The user-interface thread of a test: functions posted from workers wait in
// the inbox until the test runs them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace lvtest {

class Inbox {
public:
    void Post(std::function<void()> Fn) {
        {
            std::lock_guard lock(FM);
            FQueue.push_back(std::move(Fn));
        }
        FCv.notify_all();
    }
    // Runs posted functions until DONE holds or TIMEOUT passes; DONE's value.
    bool RunUntil(const std::function<bool()>& Done, std::chrono::milliseconds Timeout = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + Timeout;
        while (!Done()) {
            std::function<void()> fn;
            {
                std::unique_lock lock(FM);
                if (!FCv.wait_until(lock, end, [this] { return !FQueue.empty(); })) return Done();
                fn = std::move(FQueue.front());
                FQueue.pop_front();
            }
            fn();
        }
        return true;
    }
    // Runs what is posted within WINDOW.
    void RunFor(std::chrono::milliseconds Window) {
        const auto end = std::chrono::steady_clock::now() + Window;
        RunUntil([end] { return std::chrono::steady_clock::now() >= end; }, Window + std::chrono::milliseconds(50));
    }

private:
    std::mutex FM;
    std::condition_variable FCv;
    std::deque<std::function<void()>> FQueue;
};

}  // namespace lvtest
