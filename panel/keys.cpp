/*
 * Translates key presses into the keys the panel understands, plus the text they type. In
 * forwardedKey the key code decides first, and the character counts only when the code names no
 * editing key; shortcut, printable and appendUtf8 then sort that character into a clipboard
 * command, typed text or nothing. No state is kept between calls.
 */
#include "panel/keys.hpp"

namespace tl {
namespace {

// Virtual key codes of the host interface.
enum HostKey : int16_t {
    kBack = 1,
    kReturn = 4,
    kEscape = 6,
    kSpace = 7,
    kEnd = 9,
    kHome = 10,
    kLeft = 11,
    kRight = 13,
    kEnter = 19,
    kDelete = 22,
    kFirstAscii = 128, // codes from here on are '0' + (code - 128)
};
constexpr int16_t kShiftModifier = 1 << 0;
constexpr int16_t kCommandModifiers = 1 << 2 | 1 << 3; // command, control

} // namespace

std::optional<Key> shortcut(uint32_t letter) {
    // Control with a letter can arrive as 1 to 26: 3 becomes 3 + 96 = 99, 'c'.
    if (letter >= 1 && letter <= 26) letter += 'a' - 1; // as a control character
    switch (letter | 0x20) {                            // either case, as with Caps Lock
    case 'a':
        return Key::selectAll;
    case 'c':
        return Key::copy;
    case 'x':
        return Key::cut;
    case 'v':
        return Key::paste;
    }
    return std::nullopt;
}

// Expects a code point that printable accepts, as nothing is checked here. 0xE9 becomes the two
// bytes 0xC3 0xA9.
void appendUtf8(uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | cp >> 6);
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | cp >> 12);
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | cp >> 18);
        out += char(0x80 | (cp >> 12 & 0x3F));
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

bool printable(uint32_t cp) {
    // Refuses both control ranges, delete, and surrogates, which are no characters by themselves
    // and have no UTF-8 form.
    return cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp < 0xA0) &&
           !(cp >= 0xD800 && cp < 0xE000) && cp <= 0x10FFFF;
}

void forwardedKey(MIRLTESKPanel_100& panel, char16_t key, int16_t keyCode, int16_t modifiers) {
    std::optional<Key> named;
    switch (keyCode) {
    case kBack:
        named = Key::backSpace;
        break;
    case kDelete:
        named = Key::del;
        break;
    case kLeft:
        named = Key::left;
        break;
    case kRight:
        named = Key::right;
        break;
    case kHome:
        named = Key::home;
        break;
    case kEnd:
        named = Key::end;
        break;
    case kReturn:
    case kEnter:
        named = Key::enter;
        break;
    case kEscape:
        named = Key::escape;
        break;
    case kSpace:
        // Space is text, not a named key, so it goes on to the character route below whatever
        // character came with it.
        key = u' ';
        break;
    }
    if (named) {
        panel.key(*named, {}, modifiers & kShiftModifier);
    } else {
        // Some presses bring a code but no character: 147 gives '0' + 19 = 'C'.
        if (key == 0 && keyCode >= kFirstAscii) key = char16_t(u'0' + (keyCode - kFirstAscii));
        // With command or control held nothing is typed; a letter that is no shortcut is dropped.
        if (modifiers & kCommandModifiers) {
            if (key < 0x80)
                if (auto cut = shortcut(key)) panel.key(*cut);
        } else if (printable(key)) {
            std::string typed;
            appendUtf8(key, typed);
            panel.key(Key::text, typed);
        }
    }
}

} // namespace tl
