// The Windows editor's desktop services: drops, the drag's data, the
// clipboard and the dialogs, each through the system's own calls.
#include <gtest/gtest.h>

#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "audiofile/wide_windows.hpp"
#include "windows/clipboard.hpp"
#include "windows/dialog_script.hpp"
#include "windows/drag.hpp"
#include "windows/drop_target.hpp"
#include "windows/file_data.hpp"
#include "d2d/unknown.hpp"

namespace tl::win {
namespace {

// Covers UTF-8 sequences of two, three and four bytes; the last character needs a surrogate pair
// in UTF-16. The literal is split before the e because a hex escape takes in as many hex digits as
// follow, and e is one.
const std::string kGreeting = "Gr\xC3\xBC\xC3\x9F"
                              "e \xE2\x99\xAA \xF0\x9D\x84\x9E"; // Grüße ♪ 𝄞

// Gives a test an OLE apartment, a window that is hidden until overWindow shows it, and an empty
// folder for its files. Paths are kept in UTF-8 and widened only at the system calls.
class WindowsServices : public ::testing::Test {
  protected:
    void SetUp() override {
        // OLE's drag and drop works only on a thread that has called OleInitialize, and TearDown
        // balances this call.
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        WNDCLASSW kind{};
        kind.lpfnWndProc = DefWindowProcW;
        kind.hInstance = GetModuleHandleW(nullptr);
        kind.lpszClassName = L"tesk-services-test";
        // The class stays registered after the first test, so later calls fail; the window is
        // created by the class name and does not depend on the result.
        RegisterClassW(&kind);
        // A popup without a frame that covers 100 to 400 across and 100 to 300 down, so the point
        // 250, 200 used by overWindow is its centre.
        window = CreateWindowExW(0, kind.lpszClassName, L"test", WS_POPUP, 100, 100, 300, 200,
                                 nullptr, nullptr, kind.hInstance, nullptr);
        ASSERT_TRUE(window);
        wchar_t temp[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        // The process id keeps runs at the same time apart. Within one process the name repeats,
        // and CreateDirectoryW fails on a folder that exists, so a test depends on the one before
        // having removed its own.
        folder = narrow(temp) + "tesk-" + kGreeting + "-" + std::to_string(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryW(wide(folder).c_str(), nullptr));
    }
    // RemoveDirectoryW takes only an empty folder, so the files go first. The window is destroyed
    // while OLE is still initialised.
    void TearDown() override {
        for (const std::string& f : files)
            DeleteFileW(wide(f).c_str());
        RemoveDirectoryW(wide(folder).c_str());
        if (window) DestroyWindow(window);
        OleUninitialize();
    }
    // A file in the test's own folder, with a name beyond ASCII.
    std::string file(const std::string& name = kGreeting + ".wav") {
        const std::string path = folder + "\\" + name;
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // on disk before its path is handed out.
        std::ofstream(wide(path).c_str()) << "RIFF";
        // TearDown deletes what is listed here; a file created in the folder by other means would
        // keep the folder from being removed.
        files.push_back(path);
        return path;
    }
    // The window shown, and the pointer over it.
    void overWindow() {
        ShowWindow(window, SW_SHOWNOACTIVATE);
        ASSERT_TRUE(SetCursorPos(250, 200));
        pump();
    }
    // Empties the queue and returns without waiting for further messages.
    void pump() {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&m);
    }

    HWND window = nullptr;
    std::string folder;
    std::vector<std::string> files;
};

// What a drop target told its handler, which copies whatever holds a file.
struct Told {
    // The counts add up over the life of the object, while the paths hold only the latest list,
    // from entering or dropping.
    int entered = 0, exited = 0, dropped = 0;
    std::vector<std::string> paths;

    // The callbacks hold a pointer to this object, so it has to outlive the target or registration
    // that was given them.
    DropHandler handler() {
        return {[this](const std::vector<std::string>& p) {
                    ++entered;
                    paths = p;
                    return p.empty() ? DragOperation::none : DragOperation::copy;
                },
                [this] { ++exited; },
                [this](const std::vector<std::string>& p) {
                    ++dropped;
                    paths = p;
                    return !p.empty();
                }};
    }
};

std::vector<std::wstring> wides(const std::vector<std::string>& paths) {
    std::vector<std::wstring> out;
    for (const std::string& p : paths)
        out.push_back(wide(p));
    return out;
}

// A drag source whose drag drops where it starts.
class DropsAtOnce final : public Unknown<IDropSource> {
  public:
    // Answers the first question with a drop, so DoDragDrop ends at the pointer's position without
    // a mouse button ever being pressed.
    HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL, DWORD) override { return DRAGDROP_S_DROP; }
    HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }
};

// Each case is played three times: straight into the target as enter, move and leave, then as
// enter and drop, and last through OLE. The direct calls show what the target does by itself, the
// last one what a real drag makes of its answers.
TEST_F(WindowsServices, TheDropTargetCopiesFilesOnlyAndOnlyWhenTheSourceAllowsIt) {
    const std::string a = "C:\\Music\\" + kGreeting + ".wav", b = "\\\\server\\share\\b.aif";
    std::vector<std::string> many;
    // A list long enough to show that the number of files is not held to some small fixed size.
    for (int i = 0; i < 2000; ++i)
        many.push_back("D:\\takes\\" + std::to_string(i) + ".wav");
    struct Case {
        const char* name;
        std::vector<std::string> files;
        bool hdrop;     // else the data holds text only
        DWORD allowed;  // by the source
        DWORD answered; // on entering, moving and dropping
        int dropped;    // calls of the handler's drop
    } cases[] = {
        {"one file", {a}, true, DROPEFFECT_COPY | DROPEFFECT_MOVE, DROPEFFECT_COPY, 1},
        {"two files", {a, b}, true, DROPEFFECT_COPY, DROPEFFECT_COPY, 1},
        {"many files", many, true, DROPEFFECT_COPY, DROPEFFECT_COPY, 1},
        {"an empty list", {}, true, DROPEFFECT_COPY, DROPEFFECT_NONE, 1},
        {"no CF_HDROP", {}, false, DROPEFFECT_COPY, DROPEFFECT_NONE, 1},
        {"a source that only moves", {a}, true, DROPEFFECT_MOVE, DROPEFFECT_NONE, 0},
    };
    Com<IDropSource> source;
    *source.out() = new DropsAtOnce;
    overWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Told told;
        Com<IDropTarget> target = dropTarget(told.handler());
        Com<IDataObject> data;
        if (c.hdrop) {
            data = dataObject(CF_HDROP, dropFiles(wides(c.files)));
        } else {
            // Sixteen zeroed bytes read as an empty UTF-16 text, which is enough for data that
            // offers no files.
            HGLOBAL text = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 16);
            data = dataObject(CF_UNICODETEXT, text);
        }
        ASSERT_TRUE(data);

        // The effect is passed both ways: the source's allowed effects go in and the target's
        // choice comes out. It is therefore set again before each call; with copy and move
        // allowed, copy alone must come back.
        DWORD effect = c.allowed;
        EXPECT_EQ(target->DragEnter(data.get(), MK_LBUTTON, {150, 150}, &effect), S_OK);
        EXPECT_EQ(effect, c.answered);
        // The paths are reported even where the source's effects rule out a copy, so the handler
        // hears of the files in that case too.
        EXPECT_EQ(told.paths, c.files);
        effect = c.allowed;
        EXPECT_EQ(target->DragOver(MK_LBUTTON, {160, 150}, &effect), S_OK);
        EXPECT_EQ(effect, c.answered);
        EXPECT_EQ(target->DragLeave(), S_OK);
        EXPECT_EQ(told.exited, 1);

        // Cleared so that the check after the drop cannot pass on the list from the first entry.
        told.paths.clear();
        effect = c.allowed;
        target->DragEnter(data.get(), MK_LBUTTON, {150, 150}, &effect);
        effect = c.allowed;
        EXPECT_EQ(target->Drop(data.get(), 0, {150, 150}, &effect), S_OK);
        EXPECT_EQ(effect, c.answered);
        EXPECT_EQ(told.entered, 2);
        // The empty list is turned down by the handler, so its drop is called and returns false.
        // The source that only moves is refused before the handler's drop is reached.
        EXPECT_EQ(told.dropped, c.dropped);
        EXPECT_EQ(told.exited, c.dropped ? 1 : 2); // a drop refused for its effect is a leave
        EXPECT_EQ(told.paths, c.files);

        // The same drag through OLE onto the window that registered the
        // target: one refused ends there in a leave, not a drop.
        Told over;
        // Declared after the object its handler points to, so it goes first at the end of the
        // case. It must also be gone before the next case, since a window can have only one
        // registered drop target.
        auto registration = acceptDrops(window, over.handler());
        ASSERT_TRUE(registration);
        effect = DROPEFFECT_NONE;
        // A drop and a cancelled drag are both success codes here, so the outcome is read from the
        // effect and the counts.
        EXPECT_TRUE(SUCCEEDED(DoDragDrop(data.get(), source.get(), c.allowed, &effect)));
        const bool copied = c.answered == DROPEFFECT_COPY;
        EXPECT_EQ(effect, c.answered);
        EXPECT_EQ(over.entered, 1);
        // The empty list differs from the direct calls: there the handler's drop ran once, here
        // OLE sees the effect none and does not call it.
        EXPECT_EQ(over.dropped, copied ? 1 : 0);
        EXPECT_EQ(over.exited, copied ? 0 : 1);
        EXPECT_EQ(over.paths, c.files);
    }
}

TEST_F(WindowsServices, ADragOfOurFileDropsOntoARegisteredWindowAndNoLongerOnceRevoked) {
    const std::string path = file();
    Told told;
    auto registration = acceptDrops(window, told.handler());
    ASSERT_TRUE(registration);
    overWindow();
    // No button is down: the drag drops where it starts, over our window.
    EXPECT_TRUE(dragFile(path));
    EXPECT_EQ(told.entered, 1);
    EXPECT_EQ(told.dropped, 1);
    EXPECT_EQ(told.paths, std::vector<std::string>{path});

    // Releasing the registration revokes the target. dragFile still answers true although this
    // handler hears nothing, so its answer does not tell whether our window took the file.
    registration.reset();
    EXPECT_TRUE(dragFile(path));
    EXPECT_EQ(told.entered, 1);
    EXPECT_EQ(told.dropped, 1);

    // Without a window there is no registration, and a path that names no existing file starts no
    // drag.
    EXPECT_FALSE(acceptDrops(nullptr, told.handler()));
    EXPECT_FALSE(dragFile(folder + "\\missing.wav"));
    EXPECT_FALSE(dragFile(folder)); // a folder is no file
    EXPECT_FALSE(dragFile(""));
}

TEST_F(WindowsServices, TheDragOffersOneAbsolutePathAsCfHdrop) {
    const std::string path = file();
    // Given with forward slashes, offered as the system writes it.
    std::string slashed = path;
    for (char& c : slashed)
        if (c == '\\') c = '/';
    Com<IDataObject> data = fileData(slashed);
    ASSERT_TRUE(data);

    FORMATETC text{CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    // Only CF_HDROP is offered, so a target that looks for text finds none and cannot paste the
    // path as words.
    EXPECT_NE(data->QueryGetData(&text), S_OK);
    FORMATETC hdrop{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    ASSERT_EQ(data->QueryGetData(&hdrop), S_OK);
    Com<IEnumFORMATETC> formats;
    ASSERT_EQ(data->EnumFormatEtc(DATADIR_GET, formats.out()), S_OK);
    // Room for two formats although one is expected, so that a second one would show in the count.
    FORMATETC listed[2]{};
    ULONG count = 0;
    formats->Next(2, listed, &count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(listed[0].cfFormat, CF_HDROP);

    STGMEDIUM medium{};
    ASSERT_EQ(data->GetData(&hdrop, &medium), S_OK);
    ASSERT_EQ(medium.tymed, DWORD(TYMED_HGLOBAL));
    const std::wstring expected = wide(path);
    // Two units beyond the path: its own NUL and the one that ends the list. A path of 10
    // characters needs 24 bytes after the header. The system may round a block up, hence at least
    // and not equal.
    ASSERT_GE(GlobalSize(medium.hGlobal), sizeof(DROPFILES) + (expected.size() + 2) * 2);
    const auto* header = static_cast<const DROPFILES*>(GlobalLock(medium.hGlobal));
    // pFiles is the offset from the start of the block to the names, which here follow the header
    // directly.
    EXPECT_EQ(header->pFiles, sizeof(DROPFILES));
    EXPECT_TRUE(header->fWide);
    const auto* names = reinterpret_cast<const wchar_t*>(header + 1);
    // The path was given with forward slashes, so this match shows that they were turned into
    // backslashes.
    EXPECT_EQ(std::wstring(names), expected);
    EXPECT_EQ(names[expected.size() + 1], L'\0'); // the list's end
    GlobalUnlock(medium.hGlobal);
    // The memory block of CF_HDROP is itself an HDROP, so the shell's own reader can check it. The
    // index 0xFFFFFFFF asks for the number of files.
    auto drop = static_cast<HDROP>(medium.hGlobal);
    EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 1u);
    // Frees the block, so neither the names nor the drop handle may be used after it.
    ReleaseStgMedium(&medium);

    EXPECT_FALSE(fileData(folder + "\\missing.wav"));
}

// Puts UTF-16 units on the clipboard as they are, ended by a NUL.
void putUnits(HWND owner, const std::wstring& units) {
    // The clipboard needs movable memory. Two bytes a unit, with one unit more for the NUL.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (units.size() + 1) * 2);
    std::memcpy(GlobalLock(block), units.c_str(), (units.size() + 1) * 2);
    GlobalUnlock(block);
    ASSERT_TRUE(OpenClipboard(owner));
    EmptyClipboard();
    // Once this succeeds the block belongs to the system, so it is not freed here.
    ASSERT_TRUE(SetClipboardData(CF_UNICODETEXT, block));
    CloseClipboard();
}

TEST_F(WindowsServices, TheClipboardCarriesTextBothWays) {
    ASSERT_TRUE(copyText(window, kGreeting));
    ASSERT_TRUE(OpenClipboard(window));
    // The handle stays the clipboard's property: it is only locked and read, and that has to
    // happen before CloseClipboard.
    const auto* units = static_cast<const wchar_t*>(GlobalLock(GetClipboardData(CF_UNICODETEXT)));
    ASSERT_TRUE(units);
    EXPECT_EQ(std::wstring(units), wide(kGreeting));
    GlobalUnlock(GetClipboardData(CF_UNICODETEXT));
    CloseClipboard();
    PasteAnswer pasted = pasteText(window);
    EXPECT_EQ(pasted.text, kGreeting);
    EXPECT_FALSE(pasted.tooLarge);

    // An empty text is still a text: it comes back as an empty string, whereas the emptied
    // clipboard below gives no text at all.
    ASSERT_TRUE(copyText(window, ""));
    EXPECT_EQ(pasteText(window).text, "");

    ASSERT_TRUE(OpenClipboard(window));
    EmptyClipboard();
    CloseClipboard();
    // No text and too large are separate answers, so a caller can tell an empty clipboard from a
    // refused paste.
    pasted = pasteText(window);
    EXPECT_FALSE(pasted.text);
    EXPECT_FALSE(pasted.tooLarge);
}

TEST_F(WindowsServices, APasteIsBoundedInUtf8AndMendsUnpairedSurrogates) {
    // Fills the limit with as many whole characters as fit. With a limit of 10, say, three of them
    // take 9 bytes, and the two letters added below make 11, though the text is only 5 units long.
    // A check that counted UTF-16 units would let it through.
    const std::wstring euro(kPasteBytes / 3, L'\x20AC'); // three bytes each in UTF-8
    struct Case {
        const char* name;
        std::wstring units;
        std::optional<std::string> text; // nothing: too large
    } cases[] = {
        {"exactly the limit", std::wstring(kPasteBytes, L'a'), std::string(kPasteBytes, 'a')},
        {"one byte beyond", std::wstring(kPasteBytes + 1, L'a'), std::nullopt},
        {"beyond in UTF-8 only", euro + L"ab", std::nullopt},
        {"unpaired surrogates",
         {L'a', wchar_t(0xD800), L'b', wchar_t(0xDC00), wchar_t(0xD834), wchar_t(0xDD1E),
          wchar_t(0xDBFF)},
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD\xF0\x9D\x84\x9E\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        putUnits(window, c.units);
        const PasteAnswer pasted = pasteText(window);
        // A text beyond the limit is refused whole and not cut short, so tooLarge and a text
        // exclude each other.
        EXPECT_EQ(pasted.tooLarge, !c.text);
        if (c.text) {
            // In the last case the three lone surrogates each become U+FFFD, the bytes EF BF BD,
            // while the proper pair D834 DD1E stays one character of four bytes. The one at the
            // very end has no unit after it to look at.
            EXPECT_EQ(pasted.text, c.text);
        } else {
            EXPECT_FALSE(pasted.text);
        }
    }
}

TEST_F(WindowsServices, TheClipboardWaitsBrieflyForAnotherHolder) {
    // 20 ms is well within the time copyText keeps trying, 600 ms well beyond it, so the first
    // copy succeeds and the second gives up.
    for (const DWORD held : {DWORD(20), DWORD(600)}) {
        SCOPED_TRACE(held);
        // A manual-reset event that starts unsignalled and stays set once the holder has the
        // clipboard.
        HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::thread other([&] {
            // Wine's clipboard manager opens the clipboard for a moment after
            // each change, as another program may: the holder waits its turn.
            bool open = false;
            // At most 1000 tries of 10 ms, about 10 seconds, which stays below the 15 seconds the
            // main thread waits for the event.
            for (int tries = 0; tries < 1000 && !(open = OpenClipboard(nullptr)); ++tries)
                Sleep(10);
            if (open) {
                // Signalled only once the clipboard is held, so copyText is sure to start against
                // a holder.
                SetEvent(opened);
                Sleep(held);
                CloseClipboard();
            }
        });
        const bool waited = WaitForSingleObject(opened, 15000) == WAIT_OBJECT_0;
        // An expectation and not an assertion: returning here would destroy a thread that is still
        // joinable, which ends the whole program.
        EXPECT_TRUE(waited) << "the other thread could not open the clipboard";
        if (waited) {
            EXPECT_EQ(copyText(window, "120"), held < 100); // the retries last about 200 ms
        }
        // The thread may still use the event until it has been joined, so the handle is closed
        // after that.
        other.join();
        CloseHandle(opened);
    }
}

// The script plays the user: a path is chosen, an empty script cancels, and an empty string
// accepts the proposed name. Its second value answers the question whether to replace an existing
// file.
TEST_F(WindowsServices, TheDialogsAnswerWhatTheUserChoseOrCancelled) {
    const std::string sample = file("sample.wav");
    std::vector<DialogAnswer> answers;
    // Answers are collected in the order of the calls and counted without running a message loop,
    // so a dialog must have answered by the time its function returns.
    const Answer done = [&](DialogAnswer a) { answers.push_back(std::move(a)); };

    ASSERT_TRUE(openFileDialog(window, done, DialogScript{sample}));
    ASSERT_TRUE(openFileDialog(window, done, DialogScript{}));
    // The proposal taken as it is, in its folder.
    const std::string proposed = "MIRL TESK 1.0-Drift-4b-120.00bpm-000042.wav";
    ASSERT_TRUE(saveFileDialog(window, proposed, folder, done, DialogScript{""}));
    // A file that is there is replaced only when the user agrees.
    ASSERT_TRUE(saveFileDialog(window, "sample.wav", folder, done, DialogScript{"", false}));
    ASSERT_TRUE(saveFileDialog(window, "sample.wav", folder, done, DialogScript{"", true}));
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(answers[0].end, DialogAnswer::End::chosen);
    EXPECT_EQ(answers[0].location, sample);
    EXPECT_EQ(answers[1].end, DialogAnswer::End::cancelled);
    EXPECT_FALSE(answers[1].location);
    EXPECT_EQ(answers[2].end, DialogAnswer::End::chosen);
    // The proposal has dots well before its extension; the exact match shows that the name is
    // neither cut at one of them nor given a second ending.
    EXPECT_EQ(answers[2].location, folder + "\\" + proposed);
    // Declining to replace the file ends as a cancelled dialog, not as a choice without a
    // location.
    EXPECT_EQ(answers[3].end, DialogAnswer::End::cancelled);
    EXPECT_EQ(answers[4].location, folder + "\\sample.wav");
}

TEST_F(WindowsServices, TheDialogsLeaveTheThreadsComAsTheyFoundIt) {
    // On a thread of its own, without COM or with it in either mode: the
    // dialog answers, and COM stays as it was. (Wine's dialog itself leaves
    // COM initialised once on a thread that had none, so that case only shows
    // that the dialog works there.)
    struct Case {
        const char* name;
        std::optional<DWORD> mode;
    } cases[] = {{"none", std::nullopt},
                 {"apartment", COINIT_APARTMENTTHREADED},
                 {"multithreaded", COINIT_MULTITHREADED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<DialogAnswer> answer;
        // Starts as a failure, so the S_FALSE expected below can only come from the call on the
        // thread.
        HRESULT after = E_FAIL;
        // COM's mode belongs to a thread, and the fixture's own thread already has an apartment
        // from OleInitialize, so each case needs a fresh one.
        std::thread([&] {
            if (c.mode) CoInitializeEx(nullptr, *c.mode);
            openFileDialog(
                nullptr, [&](DialogAnswer a) { answer = std::move(a); }, DialogScript{});
            // Asking again for the same mode gives S_FALSE only while COM is still initialised in
            // it. S_OK would mean that the dialog had closed it, and an error that the mode had
            // changed.
            after = CoInitializeEx(nullptr, c.mode.value_or(COINIT_APARTMENTTHREADED));
            // Balances the probe just made; the next line balances the thread's own
            // initialisation, where there was one.
            CoUninitialize();
            if (c.mode) CoUninitialize();
        }).join();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->end, DialogAnswer::End::cancelled);
        if (c.mode) {
            EXPECT_EQ(after, S_FALSE);
        }
    }
}

} // namespace
} // namespace tl::win
