#pragma once

// The machine's MIDI devices by number, as the services hand them out: the
// ports of every available backend in the registry's order. The first use
// enumerates; the list then stays as it is until it is forgotten (a refresh
// asked for by the window, a test), so device i names the same port until then.
// Devices already open stay open across a refresh.

#include "midi/backends/Backend.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velcadi::midi {

struct ListedPort {
    std::shared_ptr<Backend> backend; // open devices keep their backend alive
    std::size_t index = 0;            // in the backend's own list
    std::string name;                 // cut to fit szPname and told apart
    std::string fullName;             // uncut, and told apart
    MMRESULT capsResult = MMSYSERR_NOERROR;
};

class DeviceList {
public:
    static DeviceList& Instance();

    std::size_t OutputCount();
    std::size_t InputCount();
    std::optional<ListedPort> Output(std::size_t device);
    std::optional<ListedPort> Input(std::size_t device);

    // Lists only `backends`, in this order, in place of the registry's, until
    // UseRegistry: tests with devices of their own.
    void UseBackends(std::vector<std::shared_ptr<Backend>> backends);
    // Back to the registry's backends, created again at the next use.
    void UseRegistry();
    // The next use enumerates again.
    void Forget();
    // The sum of the backends' change counts (Backend::Changes): it grows
    // whenever a list made now may differ from the one before.
    std::uint64_t Changes();
    // The backends' lines on their servers (Backend::ServerDescription).
    std::vector<std::string> ServerDescriptions();

private:
    void EnsureLocked();

    std::mutex mutex_;
    bool ownBackends_ = false; // given by UseBackends, not the registry's
    bool enumerated_ = false;
    std::vector<std::shared_ptr<Backend>> backends_;
    std::vector<ListedPort> outputs_, inputs_;
};

} // namespace velcadi::midi
