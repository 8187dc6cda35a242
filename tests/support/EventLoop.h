#pragma once
// Waiting in real time for something the event loop brings about: the Qt clock's timers, serial
// port notifiers. A real event loop rather than QTest::qWaitFor, whose 10 ms sleeps between rounds
// would hold back the 50 ms poll and the detection's 100 ms waits.
#include <chrono>
#include <functional>

// Runs the event loop until done() holds or the limit passed; done() is looked at every 10 ms.
// Returns done() as it stands at the end.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
// Runs the event loop for the whole span, as the application would between two polls.
void runFor(std::chrono::milliseconds span);
