#pragma once
// The platform's capture-device authorisation, for the one question the Steam launch
// asks before it starts Steam: has the user decided about the microphone yet. Linux
// desktops keep no per-application microphone permission, so the answer here is always
// `authorized` and no request is ever made; a platform with a permission prompt puts
// its own implementation beside this one.
#include <functional>

namespace kelmar::platform::MediaAccess {

enum class AuthorizationStatus { notDetermined, restricted, denied, authorized };

// The audio-capture authorisation of this application.
AuthorizationStatus audioCaptureStatus();

// Asks the user for audio-capture access; `done` gets the answer, on any thread.
void requestAudioCaptureAccess(std::function<void(bool granted)> done);

}  // namespace kelmar::platform::MediaAccess
