#include "windows/clipboard.hpp"

#include <cstring>

#include "audiofile/wide_windows.hpp"
#include "panel/keys.hpp"

namespace tl::win {
namespace {

constexpr int kTries = 20; // another program may hold the clipboard for a moment
constexpr DWORD kTryMs = 10;

// The clipboard, open for as long as this lives.
class Opened {
  public:
    explicit Opened(HWND owner) {
        for (int i = 0; i < kTries && !_open; ++i) {
            if (i > 0) Sleep(kTryMs);
            _open = OpenClipboard(owner) != FALSE;
        }
    }
    ~Opened() {
        if (_open) CloseClipboard();
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    explicit operator bool() const { return _open; }

  private:
    bool _open = false;
};

bool high(wchar_t c) {
    return c >= 0xD800 && c < 0xDC00;
}
bool low(wchar_t c) {
    return c >= 0xDC00 && c < 0xE000;
}

// UTF-16 up to its first NUL or `count` units as UTF-8, an unpaired
// surrogate as U+FFFD; overflow once it would pass kPasteBytes.
PasteAnswer utf8Of(const wchar_t* text, size_t count) {
    std::string out;
    for (size_t i = 0; i < count && text[i]; ++i) {
        uint32_t cp = text[i];
        if (high(text[i]) && i + 1 < count && low(text[i + 1])) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (high(text[i]) || low(text[i])) {
            cp = 0xFFFD;
        }
        appendUtf8(cp, out);
        if (out.size() > kPasteBytes) return PasteAnswer::overflow();
    }
    return out;
}

} // namespace

bool copyText(HWND owner, const std::string& utf8) {
    const std::wstring text = wide(utf8);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    if (!block) return false;
    if (void* to = GlobalLock(block)) {
        std::memcpy(to, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
        GlobalUnlock(block);
    } else {
        GlobalFree(block);
        return false;
    }
    Opened clipboard(owner);
    // Once set, the block is the system's.
    if (clipboard && EmptyClipboard() && SetClipboardData(CF_UNICODETEXT, block)) return true;
    GlobalFree(block);
    return false;
}

PasteAnswer pasteText(HWND owner) {
    Opened clipboard(owner);
    if (!clipboard || !IsClipboardFormatAvailable(CF_UNICODETEXT)) return std::nullopt;
    HANDLE block = GetClipboardData(CF_UNICODETEXT);
    if (!block) return std::nullopt;
    const auto* text = static_cast<const wchar_t*>(GlobalLock(block));
    if (!text) return std::nullopt;
    PasteAnswer answer = utf8Of(text, GlobalSize(block) / sizeof(wchar_t));
    GlobalUnlock(block);
    return answer;
}

} // namespace tl::win
