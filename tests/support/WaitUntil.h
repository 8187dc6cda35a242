#pragma once
// Waiting in real time for a condition outside this process (a simulator's log line, a file, a
// descriptor held), for the tests without an event loop. Looked at every 2 ms: a condition met
// ends the wait at once, so the limit can be generous for a loaded machine at no cost.
#include <chrono>
#include <thread>

// Returns done() as it stands when it held or the limit passed.
template <typename Condition>
bool waitUntil(Condition done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
