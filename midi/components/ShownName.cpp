#include "midi/components/ShownName.h"

#include <algorithm>
#include <array>

namespace velcadi::midi {
namespace {

constexpr char Backslash = '\\';
constexpr char HexDigits[] = "0123456789abcdef";
constexpr unsigned HexDigitBits = 4;
constexpr unsigned char LowNibble = 0x0F;

constexpr char32_t FirstPrintableAscii = 0x20;
constexpr char32_t Delete = 0x7F;
constexpr char32_t LastC1Control = 0x9F;
// The two code points that end every plane are noncharacters.
constexpr char32_t PlaneEndMask = 0xFFFE;

// UTF-8 (RFC 3629): the lead byte's payload bits for each length, and the
// continuation bytes' marker and payload.
constexpr unsigned char ContinuationMask = 0xC0;
constexpr unsigned char Continuation = 0x80;
constexpr unsigned char ContinuationBits = 0x3F;
constexpr unsigned ContinuationShift = 6;

struct LeadForm {
    unsigned char first, last;        // lead bytes of this form
    unsigned char payload;            // the lead's bits of the code point
    int length;                       // bytes in all
    unsigned char second, secondLast; // the range the second byte must be in
};

// Only shortest forms, no surrogates, nothing beyond U+10FFFF.
constexpr std::array<LeadForm, 8> LeadForms{{
    {0xC2, 0xDF, 0x1F, 2, 0x80, 0xBF},
    {0xE0, 0xE0, 0x0F, 3, 0xA0, 0xBF},
    {0xE1, 0xEC, 0x0F, 3, 0x80, 0xBF},
    {0xED, 0xED, 0x0F, 3, 0x80, 0x9F},
    {0xEE, 0xEF, 0x0F, 3, 0x80, 0xBF},
    {0xF0, 0xF0, 0x07, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 0x07, 4, 0x80, 0xBF},
    {0xF4, 0xF4, 0x07, 4, 0x80, 0x8F},
}};

struct Range {
    char32_t first, last;
};

// Characters that show nothing or move the text around them: the format
// characters (Cf: soft hyphen, bidirectional and zero-width controls, ...),
// the line and paragraph separators, and the noncharacters inside the first
// plane (those that end a plane are found by PlaneEndMask).
constexpr std::array<Range, 21> Invisible{{
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x206F},   {0xFDD0, 0xFDEF},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
}};

// The UTF-8 character at the start of `text`: its code point and length in
// bytes, or a length of 0 when the bytes there are not one.
struct Character {
    char32_t code = 0;
    std::size_t length = 0;
};

Character Decode(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text.front());
    if (lead < Continuation) {
        return {lead, 1};
    }
    const auto form = std::find_if(LeadForms.begin(), LeadForms.end(), [&](const LeadForm& f) {
        return lead >= f.first && lead <= f.last;
    });
    if (form == LeadForms.end() || text.size() < static_cast<std::size_t>(form->length)) {
        return {};
    }
    const auto second = static_cast<unsigned char>(text[1]);
    if (second < form->second || second > form->secondLast) {
        return {};
    }
    char32_t code = lead & form->payload;
    for (int i = 1; i < form->length; ++i) {
        const auto byte = static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
        if ((byte & ContinuationMask) != Continuation) {
            return {};
        }
        code = (code << ContinuationShift) | (byte & ContinuationBits);
    }
    return {code, static_cast<std::size_t>(form->length)};
}

bool IsControl(char32_t code) {
    return code < FirstPrintableAscii || (code >= Delete && code <= LastC1Control);
}

bool IsInvisible(char32_t code) {
    if ((code & PlaneEndMask) == PlaneEndMask) {
        return true;
    }
    return std::any_of(Invisible.begin(), Invisible.end(), [&](const Range& range) {
        return code >= range.first && code <= range.last;
    });
}

bool Escaped(const Character& character, NameView view) {
    if (character.length == 0 || IsControl(character.code)) {
        return true;
    }
    switch (view) {
    case NameView::Text:
        return false;
    case NameView::Screen:
        return IsInvisible(character.code);
    case NameView::AsciiScreen:
        return character.length > 1;
    }
    return true;
}

void AppendEscaped(std::string& shown, std::string_view bytes) {
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        shown += Backslash;
        shown += 'x';
        shown += HexDigits[value >> HexDigitBits];
        shown += HexDigits[value & LowNibble];
    }
}

} // namespace

std::string ShownName(std::string_view name, NameView view) {
    std::string shown;
    shown.reserve(name.size());
    while (!name.empty()) {
        const Character character = Decode(name);
        // A byte that starts no character is escaped alone; the next may start one.
        const std::size_t length = std::max<std::size_t>(character.length, 1);
        const std::string_view bytes = name.substr(0, length);
        if (bytes.front() == Backslash) {
            shown += Backslash;
            shown += Backslash;
        } else if (Escaped(character, view)) {
            AppendEscaped(shown, bytes);
        } else {
            shown += bytes;
        }
        name.remove_prefix(length);
    }
    return shown;
}

} // namespace velcadi::midi
