#pragma once

#include <cstdint>
#include <functional>

class TObject;

// Events are bound handlers that take their Sender first. An empty function
// means that no handler is assigned.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// Binds a member function of Target as an event handler, the way a window
// binds its handlers to its components: Bind(this, &TForm1::SysexTimerTimer).
template <class TTarget, class... TArgs>
std::function<void(TArgs...)> Bind(TTarget* Target, void (TTarget::*Method)(TArgs...)) {
    return [Target, Method](TArgs... Args) { (Target->*Method)(Args...); };
}
