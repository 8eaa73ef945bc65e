/*
 * Shows the system's open and save dialogs and hands the outcome to a callback. The public
 * functions differ only in whether they pass a script; showOpen and showSave set up COM and the
 * dialog, and run() shows it, blocks until it ends and calls `done`. With a script, a ScriptedUser
 * is attached to the dialog's events and works it by posting button clicks, so tests take the same
 * path as a person. A false result means that `done` was not called.
 */
#include "windows/dialogs.hpp"

#include <shobjidl.h>

#include "audiofile/wide_windows.hpp"
#include "d2d/com.hpp"
#include "windows/dialog_script.hpp"
#include "d2d/unknown.hpp"

namespace tl::win {
namespace {

constexpr const wchar_t* kOpenTitle = L"Load a sample";
constexpr const wchar_t* kSaveTitle = L"Save WAV";
// The order matters: SetFileTypeIndex counts from 1, so the dialog starts on the first entry.
const COMDLG_FILTERSPEC kAudio[] = {{L"WAV or AIFF", L"*.wav;*.wave;*.aif;*.aiff"},
                                    {L"All files", L"*.*"}};
const COMDLG_FILTERSPEC kWave[] = {{L"WAV", L"*.wav"}};

// COM on this thread for as long as it lives. A thread that runs it already,
// in this mode or another, keeps it as it was.
class ComOnThread {
  public:
    ComOnThread()
        : _result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComOnThread() {
        if (SUCCEEDED(_result)) CoUninitialize(); // S_FALSE too: each success counts
    }
    // A copy would call CoUninitialize a second time for one initialization.
    ComOnThread(const ComOnThread&) = delete;
    ComOnThread& operator=(const ComOnThread&) = delete;

  private:
    HRESULT _result; // RPC_E_CHANGED_MODE: the thread's own mode serves
};

// The scripted user: acts once, when the dialog shows its first folder, by
// the dialog's own buttons.
class ScriptedUser final : public Unknown<IFileDialogEvents> {
  public:
    explicit ScriptedUser(DialogScript script) : _script(std::move(script)) {}

    HRESULT STDMETHODCALLTYPE OnFolderChange(IFileDialog* dialog) override {
        // The event comes again whenever the folder changes; once a click has been posted, later
        // ones are ignored.
        if (_acted || !dialog) return S_OK;
        // An empty text skips only the typing: `typed` still holds a value, so OK is pressed on
        // the proposed name.
        if (_script.typed && !_script.typed->empty())
            dialog->SetFileName(wide(*_script.typed).c_str());
        _acted = press(dialog, _script.typed ? IDOK : IDCANCEL); // else at the next change
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnFileOk(IFileDialog*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnFolderChanging(IFileDialog*, IShellItem*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnSelectionChange(IFileDialog*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShareViolation(IFileDialog*, IShellItem*,
                                               FDE_SHAREVIOLATION_RESPONSE*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE OnTypeChange(IFileDialog*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnOverwrite(IFileDialog* dialog, IShellItem*,
                                          FDE_OVERWRITE_RESPONSE* response) override {
        if (!response) return E_POINTER;
        *response = _script.replace ? FDEOR_ACCEPT : FDEOR_REFUSE;
        // Refusing the overwrite leaves the dialog open, and with nobody there to close it Show
        // would not return; hence the Cancel.
        if (!_script.replace) press(dialog, IDCANCEL);
        return S_OK;
    }

  private:
    // Clicks the dialog's button once its window exists.
    static bool press(IFileDialog* dialog, int button) {
        Com<IOleWindow> window;
        HWND hwnd = nullptr;
        if (!dialog || FAILED(dialog->QueryInterface(__uuidof(IOleWindow), window.outVoid())) ||
            FAILED(window->GetWindow(&hwnd)) || !hwnd)
            return false;
        // Posted, not sent: the click waits in the queue until this event handler has returned, so
        // the dialog is not closed from inside its own callback.
        return PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
    }

    DialogScript _script;
    bool _acted = false;
};

// Yields an empty pointer on failure, which both callers test before they use the dialog.
template <typename Dialog> Com<Dialog> make(REFCLSID kind) {
    Com<Dialog> dialog;
    if (FAILED(CoCreateInstance(kind, nullptr, CLSCTX_INPROC_SERVER, __uuidof(Dialog),
                                dialog.outVoid())))
        dialog.reset();
    return dialog;
}

// Adds to the options the dialog already has; setting `wanted` alone would drop its defaults.
bool addOptions(IFileDialog* dialog, FILEOPENDIALOGOPTIONS wanted) {
    FILEOPENDIALOGOPTIONS options = 0;
    return SUCCEEDED(dialog->GetOptions(&options)) &&
           SUCCEEDED(dialog->SetOptions(options | wanted));
}

// Shows the dialog and answers with what it ended with. False when it could
// not be shown.
bool run(IFileDialog* dialog, HWND owner, const Answer& done, const DialogScript* script) {
    DWORD cookie = 0;
    Com<IFileDialogEvents> user;
    if (script) {
        *user.out() = new ScriptedUser(*script);
        // Attached before Show, which blocks until the dialog ends; the first folder's event would
        // otherwise be missed.
        if (FAILED(dialog->Advise(user.get(), &cookie))) return false;
    }
    const HRESULT shown = dialog->Show(owner);
    if (script) dialog->Unadvise(cookie);
    // Cancelling is an outcome, not a failure: `done` gets an empty answer and the result is true.
    if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
        if (done) done(DialogAnswer());
        return true;
    }
    if (FAILED(shown)) return false;
    Com<IShellItem> item;
    wchar_t* path = nullptr;
    // Stays so unless a non-empty file system path is found below.
    DialogAnswer answer = DialogAnswer::End::unclear; // an item that is no file
    if (SUCCEEDED(dialog->GetResult(item.out())) &&
        SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path && *path)
        answer = DialogAnswer(narrow(path));
    // The path is the caller's to free, and only after the answer was made from it. Null is
    // allowed, so this also serves when no path was obtained.
    CoTaskMemFree(path);
    if (done) done(std::move(answer));
    return true;
}

bool showOpen(HWND owner, const Answer& done, const DialogScript* script) {
    // Declared before the dialog so that it is destroyed after it: the dialog must be released
    // while COM still runs on this thread. showSave relies on the same order.
    ComOnThread com;
    Com<IFileOpenDialog> dialog = make<IFileOpenDialog>(CLSID_FileOpenDialog);
    // FOS_FORCEFILESYSTEM holds the choice to items with a file system path, which run() asks for.
    if (!dialog ||
        !addOptions(dialog.get(), FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST))
        return false;
    dialog->SetTitle(kOpenTitle);
    dialog->SetFileTypes(UINT(std::size(kAudio)), kAudio);
    dialog->SetFileTypeIndex(1);
    return run(dialog.get(), owner, done, script);
}

bool showSave(HWND owner, const std::string& proposedName, const std::optional<std::string>& folder,
              const Answer& done, const DialogScript* script) {
    ComOnThread com;
    Com<IFileSaveDialog> dialog = make<IFileSaveDialog>(CLSID_FileSaveDialog);
    // FOS_OVERWRITEPROMPT makes the dialog ask about an existing file, the question a script
    // answers in OnOverwrite.
    if (!dialog ||
        !addOptions(dialog.get(), FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_OVERWRITEPROMPT))
        return false;
    dialog->SetTitle(kSaveTitle);
    dialog->SetFileTypes(UINT(std::size(kWave)), kWave);
    dialog->SetFileTypeIndex(1);
    // Added to a name typed without an extension: "loop" becomes "loop.wav".
    dialog->SetDefaultExtension(L"wav");
    dialog->SetFileName(wide(proposedName).c_str());
    if (folder) {
        // A folder that is gone leaves the dialog's own choice.
        Com<IShellItem> start;
        if (SUCCEEDED(SHCreateItemFromParsingName(widePath(*folder).c_str(), nullptr,
                                                  __uuidof(IShellItem), start.outVoid())))
            dialog->SetFolder(start.get());
    }
    return run(dialog.get(), owner, done, script);
}

} // namespace

// A null script leaves the dialog to the real user.
bool openFileDialog(HWND owner, const Answer& done) {
    return showOpen(owner, done, nullptr);
}

bool saveFileDialog(HWND owner, const std::string& proposedName,
                    const std::optional<std::string>& folder, const Answer& done) {
    return showSave(owner, proposedName, folder, done, nullptr);
}

// Passing the script's address is enough: the call blocks until the dialog has ended, and run()
// gives ScriptedUser its own copy.
bool openFileDialog(HWND owner, const Answer& done, const DialogScript& script) {
    return showOpen(owner, done, &script);
}

bool saveFileDialog(HWND owner, const std::string& proposedName,
                    const std::optional<std::string>& folder, const Answer& done,
                    const DialogScript& script) {
    return showSave(owner, proposedName, folder, done, &script);
}

} // namespace tl::win
