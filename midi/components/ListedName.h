#pragma once

#include <cstring>
#include <string>

namespace velcadi::midi {

// The first of the first `count` device records whose product name is `name`;
// -1 when none is, or when `name` is empty (a record whose query failed).
template <class TCaps> int FindListedName(const TCaps& caps, int count, const std::string& name) {
    if (name.empty())
        return -1;
    for (int i = 0; i < count; ++i) {
        if (name == caps[static_cast<std::size_t>(i)].szPname)
            return i;
    }
    return -1;
}

// The product name of record `port` of the first `count`; empty when `port`
// names none of them (no port chosen).
template <class TCaps> std::string ListedName(const TCaps& caps, int count, int port) {
    if (port < 0 || port >= count)
        return {};
    return caps[static_cast<std::size_t>(port)].szPname;
}

} // namespace velcadi::midi
