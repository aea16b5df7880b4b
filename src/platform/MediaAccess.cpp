/*
 * Answers from a constant, so a request runs its callback on the calling thread before it returns.
 */
#include "platform/MediaAccess.h"

#include <utility>

namespace kelmar::platform::MediaAccess {

AuthorizationStatus audioCaptureStatus() { return AuthorizationStatus::authorized; }

void requestAudioCaptureAccess(std::function<void(bool granted)> done) {
  if (done) done(audioCaptureStatus() == AuthorizationStatus::authorized);
}

}  // namespace kelmar::platform::MediaAccess
