#include "tools/velcadi-cli/Console.h"

#include <langinfo.h>
#include <locale.h>
#include <strings.h>
#include <unistd.h>

namespace {

constexpr const char* Utf8Codesets[] = {"UTF-8", "utf8"};

// Whether the user's locale (LC_ALL, LC_CTYPE, LANG) writes its characters in UTF-8.
bool LocaleIsUtf8() {
    const locale_t user = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (user == static_cast<locale_t>(nullptr))
        return false; // a locale that is not installed: nothing beyond ASCII is sure
    const char* codeset = ::nl_langinfo_l(CODESET, user);
    bool utf8 = false;
    for (const char* name : Utf8Codesets)
        utf8 = utf8 || (codeset != nullptr && ::strcasecmp(codeset, name) == 0);
    ::freelocale(user);
    return utf8;
}

velcadi::midi::NameView ViewOf(int fd) {
    if (::isatty(fd) == 0)
        return velcadi::midi::NameView::Text;
    return LocaleIsUtf8() ? velcadi::midi::NameView::Screen : velcadi::midi::NameView::AsciiScreen;
}

} // namespace

bool StandardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) != 0;
}

velcadi::midi::NameView StandardOutputView() {
    return ViewOf(STDOUT_FILENO);
}

velcadi::midi::NameView StandardErrorView() {
    return ViewOf(STDERR_FILENO);
}
