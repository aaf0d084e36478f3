#include "tools/velcadi-cli/TextMatch.h"

#include <algorithm>
#include <cctype>

namespace {

bool SameLetter(char A, char B) {
    return std::tolower(static_cast<unsigned char>(A)) ==
           std::tolower(static_cast<unsigned char>(B));
}

} // namespace

bool EqualsIgnoringCase(std::string_view A, std::string_view B) {
    return std::equal(A.begin(), A.end(), B.begin(), B.end(), SameLetter);
}

bool ContainsIgnoringCase(std::string_view Text, std::string_view Part) {
    return std::search(Text.begin(), Text.end(), Part.begin(), Part.end(), SameLetter) !=
               Text.end() ||
           Part.empty();
}
