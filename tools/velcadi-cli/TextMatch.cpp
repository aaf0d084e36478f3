/*
 * Compares text letter by letter through tolower, for whole and partial matches.
 */
#include "tools/velcadi-cli/TextMatch.h"

#include <algorithm>
#include <cctype>

namespace {

// The casts matter because tolower is undefined for negative char values other than EOF.
bool SameLetter(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
}

} // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), SameLetter);
}

bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
    // With both texts empty, search returns end, hence the separate test.
    return std::search(text.begin(), text.end(), part.begin(), part.end(), SameLetter) !=
               text.end() ||
           part.empty();
}
