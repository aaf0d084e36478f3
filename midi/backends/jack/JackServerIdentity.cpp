/*
 * Parses the loaded JACK library's version string into a server kind and three numbers, once per
 * process, and hands callers that one shared result.
 */
#include "midi/backends/jack/JackServerIdentity.h"

#include <jack/jack.h>

#include <charconv>

namespace velcadi::midi::jack {

namespace {

constexpr std::string_view PipeWireMark = "PipeWire ";

// Reads "M.m.u" from the front of `text`; parts that are missing stay 0.
void ReadVersion(std::string_view text, JackServerIdentity& identity) {
    int* parts[] = {&identity.major, &identity.minor, &identity.micro};
    const char* at = text.data();
    const char* end = text.data() + text.size();
    for (int* part : parts) {
        const auto [next, error] = std::from_chars(at, end, *part);
        // The end test must precede the dereference, as `next` may be past the text. For "1.4.2)"
        // the bracket stops the scan after micro is stored.
        if (error != std::errc{} || next == end || *next != '.') {
            return;
        }
        at = next + 1;
    }
}

} // namespace

std::string JackServerIdentity::Describe() const {
    return std::string(pipewire ? "PipeWire " : "JACK ") + std::to_string(major) + '.' +
           std::to_string(minor) + '.' + std::to_string(micro);
}

JackServerIdentity ParseJackVersion(std::string_view versionString) {
    JackServerIdentity identity;
    const auto mark = versionString.find(PipeWireMark);
    if (mark != std::string_view::npos) {
        identity.pipewire = true;
        versionString.remove_prefix(mark + PipeWireMark.size());
    }
    ReadVersion(versionString, identity);
    return identity;
}

const JackServerIdentity& LoadedJackServer() {
    // A static local, so threads racing on the first call still parse once.
    static const JackServerIdentity Loaded = [] {
        const char* version = jack_get_version_string();
        return ParseJackVersion(version != nullptr ? version : "");
    }();
    return Loaded;
}

} // namespace velcadi::midi::jack
