#pragma once
// Whether a window shows a still scene: what the gallery, the text audit and the window
// road wait for before they take a picture, so that no picture shows a frame of a fade.
#include <chrono>
#include <string>

class QQuickWindow;

namespace kelmar::testing {

// Whether nothing in `window` moves now: no running animation that ends (animations that
// loop for ever, such as spinners, and groups holding one aside), no running transition and no behaviour whose
// property has not reached its target yet.
bool atRest(QQuickWindow& window);
// What moves in `window` now, for a failure message: the first moving object's class,
// behind the object names of its owners; empty when the window is at rest.
std::string whatMoves(QQuickWindow& window);

// Runs the event loop until `window` is at rest, checked every 5 ms, at most `limit`;
// false when it never came to rest.
bool waitUntilAtRest(QQuickWindow& window, std::chrono::milliseconds limit = std::chrono::seconds(2));

}  // namespace kelmar::testing
