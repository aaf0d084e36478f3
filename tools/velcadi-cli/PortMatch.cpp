#include "tools/velcadi-cli/PortMatch.h"

#include "tools/velcadi-cli/TextMatch.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <numeric>

namespace {

bool IsNumber(std::string_view Text) {
    return !Text.empty() && std::all_of(Text.begin(), Text.end(), [](char C) {
        return std::isdigit(static_cast<unsigned char>(C));
    });
}

TPortMatch Found(int Index) {
    return {TPortMatch::TKind::Found, Index, {}};
}

// The ports among Names for which Matches holds.
template <class TPredicate>
std::vector<int> Where(std::span<const std::string> Names, TPredicate Matches) {
    std::vector<int> Result;
    for (std::size_t I = 0; I < Names.size(); ++I)
        if (Matches(Names[I]))
            Result.push_back(static_cast<int>(I));
    return Result;
}

} // namespace

TPortMatch FindPort(std::span<const std::string> Names, std::string_view Wanted) {
    std::vector<int> Every(Names.size());
    std::iota(Every.begin(), Every.end(), 0);
    const TPortMatch Unknown{TPortMatch::TKind::Unknown, -1, Every};

    if (IsNumber(Wanted)) {
        std::size_t Number = 0;
        const auto [End, Failure] =
            std::from_chars(Wanted.data(), Wanted.data() + Wanted.size(), Number);
        if (Failure == std::errc{} && Number < Names.size())
            return Found(static_cast<int>(Number));
        return Unknown;
    }
    if (Wanted.empty())
        return Unknown;

    const std::vector<int> Whole =
        Where(Names, [&](const std::string& Name) { return EqualsIgnoringCase(Name, Wanted); });
    if (Whole.size() == 1)
        return Found(Whole.front());
    if (Whole.size() > 1)
        return {TPortMatch::TKind::Ambiguous, -1, Whole};

    const std::vector<int> Parts =
        Where(Names, [&](const std::string& Name) { return ContainsIgnoringCase(Name, Wanted); });
    if (Parts.size() == 1)
        return Found(Parts.front());
    if (Parts.size() > 1)
        return {TPortMatch::TKind::Ambiguous, -1, Parts};
    return Unknown;
}
