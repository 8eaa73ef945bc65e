#include "linux/portal.hpp"

#include <dbus/dbus.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace tl {
namespace {

constexpr const char* kBus = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kDesktop = "org.freedesktop.portal.Desktop";
constexpr const char* kDesktopPath = "/org/freedesktop/portal/desktop";
constexpr const char* kChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr uint32_t kKickMs = 20;

// The session bus as the environment names it. An "autolaunch:" address would
// start programs of its own, so it counts as none.
std::optional<std::string> sessionAddress() {
    const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (env && *env) {
        std::string address = env;
        if (address.find("autolaunch:") != std::string::npos) return std::nullopt;
        return address;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || *runtime != '/') return std::nullopt;
    std::string socket = std::string(runtime) + "/bus";
    struct stat st;
    if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
    char* escaped = dbus_address_escape_value(socket.c_str());
    if (!escaped) return std::nullopt;
    std::string address = std::string("unix:path=") + escaped;
    dbus_free(escaped);
    return address;
}

void appendString(DBusMessageIter* it, const std::string& s) {
    const char* p = s.c_str();
    dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &p);
}

// One "key": variant entry of an a{sv} whose value is a basic type.
template <class T>
void option(DBusMessageIter* dict, const char* key, int type, const char* signature, T value) {
    DBusMessageIter entry, variant;
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
    dbus_message_iter_append_basic(&variant, type, &value);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(dict, &entry);
}

struct Filter {
    const char* name;
    std::vector<const char*> patterns;
};

// (sa(us)): a named list of glob patterns (kind 0).
void appendFilter(DBusMessageIter* it, const Filter& f) {
    DBusMessageIter record, list;
    dbus_message_iter_open_container(it, DBUS_TYPE_STRUCT, nullptr, &record);
    dbus_message_iter_append_basic(&record, DBUS_TYPE_STRING, &f.name);
    dbus_message_iter_open_container(&record, DBUS_TYPE_ARRAY, "(us)", &list);
    for (const char* p : f.patterns) {
        DBusMessageIter pair;
        const dbus_uint32_t glob = 0;
        dbus_message_iter_open_container(&list, DBUS_TYPE_STRUCT, nullptr, &pair);
        dbus_message_iter_append_basic(&pair, DBUS_TYPE_UINT32, &glob);
        dbus_message_iter_append_basic(&pair, DBUS_TYPE_STRING, &p);
        dbus_message_iter_close_container(&list, &pair);
    }
    dbus_message_iter_close_container(&record, &list);
    dbus_message_iter_close_container(it, &record);
}

void filterOptions(DBusMessageIter* dict, const Filter& f) {
    DBusMessageIter entry, variant, array;
    const char* key = "filters";
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "a(sa(us))", &variant);
    dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "(sa(us))", &array);
    appendFilter(&array, f);
    dbus_message_iter_close_container(&variant, &array);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(dict, &entry);

    key = "current_filter";
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "(sa(us))", &variant);
    appendFilter(&variant, f);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(dict, &entry);
}

// Glob patterns are case-sensitive in the choosers, so each letter is a class.
const Filter kAudio{
    "WAV or AIFF files",
    {"*.[Ww][Aa][Vv]", "*.[Ww][Aa][Vv][Ee]", "*.[Aa][Ii][Ff]", "*.[Aa][Ii][Ff][Ff]"}};
const Filter kWave{"WAV files", {"*.[Ww][Aa][Vv]"}};

bool iprefix(const char* s, const char* prefix) {
    for (; *prefix; ++s, ++prefix)
        if (std::tolower(static_cast<unsigned char>(*s)) != *prefix) return false;
    return true;
}

// The results' "uris" (as): exactly one file:// URI, else no clear answer.
DialogAnswer onlyFile(DBusMessageIter* results) {
    if (dbus_message_iter_get_arg_type(results) != DBUS_TYPE_ARRAY)
        return DialogAnswer::End::unclear;
    DBusMessageIter dict;
    dbus_message_iter_recurse(results, &dict);
    for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY;
         dbus_message_iter_next(&dict)) {
        DBusMessageIter entry, variant, uris;
        dbus_message_iter_recurse(&dict, &entry);
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        if (!key || std::strcmp(key, "uris") != 0 || !dbus_message_iter_next(&entry)) continue;
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT) continue;
        dbus_message_iter_recurse(&entry, &variant);
        if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_ARRAY ||
            dbus_message_iter_get_element_type(&variant) != DBUS_TYPE_STRING)
            return DialogAnswer::End::unclear;
        dbus_message_iter_recurse(&variant, &uris);
        if (dbus_message_iter_get_arg_type(&uris) != DBUS_TYPE_STRING)
            return DialogAnswer::End::unclear;
        const char* uri = nullptr;
        dbus_message_iter_get_basic(&uris, &uri);
        // One file, never the first of several.
        if (!uri || !iprefix(uri, "file://") || std::strlen(uri) > Portal::kMaxURI ||
            dbus_message_iter_next(&uris))
            return DialogAnswer::End::unclear;
        return DialogAnswer(std::string(uri));
    }
    return DialogAnswer::End::unclear;
}

// A unique name ":1.42" as the request path spells it: "1_42".
std::string pathElement(const std::string& unique) {
    std::string out;
    for (char c : unique) {
        if (c == ':') continue;
        out += c == '.' ? '_' : c;
    }
    return out;
}

} // namespace

Portal::Portal(RunLoop& loop, std::string parent) : _loop(loop), _parent(std::move(parent)) {
    std::optional<std::string> address = sessionAddress();
    if (!address) return;
    // Leave the host's SIGPIPE disposition alone.
    dbus_connection_set_change_sigpipe(FALSE);
    DBusError error;
    dbus_error_init(&error);
    _bus = dbus_connection_open_private(address->c_str(), &error);
    dbus_error_free(&error);
    if (!_bus) return;
    dbus_connection_set_exit_on_disconnect(_bus, FALSE);
    int fd = -1;
    if (!dbus_connection_get_unix_fd(_bus, &fd) || fd < 0) {
        disconnect();
        return;
    }
    std::weak_ptr<bool> alive = _alive;
    _watch = _loop.watch(fd, [this, alive] {
        if (alive.lock()) pump();
    });
    if (_watch == 0) {
        disconnect();
        return;
    }
    _state = State::probing;
    _hello = call(dbus_message_new_method_call(kBus, kBusPath, kBus, "Hello"));
    DBusMessage* owner = dbus_message_new_method_call(kBus, kBusPath, kBus, "NameHasOwner");
    if (owner) dbus_message_append_args(owner, DBUS_TYPE_STRING, &kDesktop, DBUS_TYPE_INVALID);
    _owner = call(owner);
    if (_hello == 0 || _owner == 0) disconnect();
}

Portal::~Portal() {
    _alive.reset();
    _done = nullptr;
    _refused = nullptr;
    if (_bus && !_handle.empty()) {
        DBusMessage* close =
            dbus_message_new_method_call(kDesktop, _handle.c_str(), kRequest, "Close");
        if (close) {
            dbus_message_set_no_reply(close, TRUE);
            call(close);
        }
        // A local socket takes the few bytes at once; the main thread waits
        // for a full one for less than a frame.
        for (int i = 0; i < 8 && dbus_connection_has_messages_to_send(_bus); ++i)
            dbus_connection_read_write(_bus, 1);
    }
    disconnect();
}

uint32_t Portal::call(DBusMessage* message) {
    if (!message) return 0;
    dbus_uint32_t serial = 0;
    if (!_bus || !dbus_connection_send(_bus, message, &serial)) serial = 0;
    dbus_message_unref(message);
    kick();
    return serial;
}

void Portal::kick() {
    if (!_bus) return;
    dbus_connection_read_write(_bus, 0);
    if (dbus_connection_has_messages_to_send(_bus) && _timer == 0) {
        std::weak_ptr<bool> alive = _alive;
        _timer = _loop.every(kKickMs, [this, alive] {
            if (!alive.lock()) return;
            pump();
            if (_bus && !dbus_connection_has_messages_to_send(_bus) && _timer) {
                _loop.unwatch(_timer);
                _timer = 0;
            }
        });
    }
}

void Portal::disconnect() {
    if (_watch) _loop.unwatch(_watch);
    if (_timer) _loop.unwatch(_timer);
    _watch = _timer = 0;
    stopReplyTimer();
    if (_early) dbus_message_unref(_early);
    _early = nullptr;
    if (_bus) {
        dbus_connection_close(_bus);
        dbus_connection_unref(_bus);
    }
    _bus = nullptr;
    if (_state == State::probing) _state = State::absent;
}

void Portal::pump() {
    if (!_bus) return;
    dbus_connection_read_write(_bus, 0);
    std::weak_ptr<bool> alive = _alive;
    while (_bus) {
        DBusMessage* message = dbus_connection_pop_message(_bus);
        if (!message) break;
        handle(message);
        dbus_message_unref(message);
        if (!alive.lock()) return; // an answer closed us
    }
    if (_bus && !dbus_connection_get_is_connected(_bus)) {
        disconnect();
        _state = State::absent;
        refuse();
    }
}

void Portal::handle(DBusMessage* message) {
    switch (dbus_message_get_type(message)) {
    case DBUS_MESSAGE_TYPE_METHOD_RETURN:
    case DBUS_MESSAGE_TYPE_ERROR:
        reply(message);
        break;
    case DBUS_MESSAGE_TYPE_SIGNAL:
        response(message);
        break;
    default: // method calls from other clients: not served
        break;
    }
}

void Portal::reply(DBusMessage* message) {
    const uint32_t serial = dbus_message_get_reply_serial(message);
    const bool error = dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_ERROR;
    // Replies come from the bus daemon or, for the request, the portal; the
    // bus routes them only to us, so the serial identifies the call.
    if (serial == 0) return;
    if (serial == _hello) {
        const char* name = nullptr;
        if (!error &&
            dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) &&
            name) {
            _unique = name;
            dbus_bus_set_unique_name(_bus, name);
        } else {
            _state = State::absent;
        }
    } else if (serial == _owner) {
        dbus_bool_t owned = FALSE;
        if (error || !dbus_message_get_args(message, nullptr, DBUS_TYPE_BOOLEAN, &owned,
                                            DBUS_TYPE_INVALID)) {
            _state = State::absent;
        } else if (owned) {
            if (_state == State::probing) _state = State::available;
        } else {
            // Not running: the bus may start it on the first call.
            _activatable =
                call(dbus_message_new_method_call(kBus, kBusPath, kBus, "ListActivatableNames"));
            if (_activatable == 0) _state = State::absent;
        }
    } else if (serial == _activatable) {
        bool found = false;
        DBusMessageIter it, names;
        if (!error && dbus_message_iter_init(message, &it) &&
            dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_ARRAY) {
            dbus_message_iter_recurse(&it, &names);
            for (; dbus_message_iter_get_arg_type(&names) == DBUS_TYPE_STRING;
                 dbus_message_iter_next(&names)) {
                const char* name = nullptr;
                dbus_message_iter_get_basic(&names, &name);
                if (name && std::strcmp(name, kDesktop) == 0) found = true;
            }
        }
        if (_state == State::probing) _state = found ? State::available : State::absent;
    } else if (serial == _request) {
        _request = 0;
        stopReplyTimer();
        const char* path = nullptr;
        const char* sender = dbus_message_get_sender(message);
        if (error || !sender ||
            !dbus_message_get_args(message, nullptr, DBUS_TYPE_OBJECT_PATH, &path,
                                   DBUS_TYPE_INVALID) ||
            !path) {
            addMatch(_handle, false);
            _handle.clear();
            refuse();
            return;
        }
        _portal = sender;
        watchPortal(true);
        if (_handle != path) { // a portal older than predictable request paths
            addMatch(_handle, false);
            _handle = path;
            addMatch(_handle, true);
        }
        if (DBusMessage* early = std::exchange(_early, nullptr)) {
            response(early); // ignored unless it came from the portal that replied
            dbus_message_unref(early);
        }
    }
}

void Portal::response(DBusMessage* message) {
    if (!_done || _handle.empty()) return;
    const char* sender = dbus_message_get_sender(message);
    const char* path = dbus_message_get_path(message);
    if (sender && std::strcmp(sender, kBus) == 0 &&
        dbus_message_is_signal(message, kBus, "NameOwnerChanged")) {
        const char *name = nullptr, *before = nullptr, *after = nullptr;
        if (!_portal.empty() &&
            dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING,
                                  &before, DBUS_TYPE_STRING, &after, DBUS_TYPE_INVALID) &&
            name && _portal == name && after && !*after) {
            // The portal ended with our request open: no answer will come.
            watchPortal(false);
            addMatch(_handle, false);
            _handle.clear();
            _portal.clear();
            refuse();
        }
        return;
    }
    if (!sender || !path || _handle != path ||
        !dbus_message_is_signal(message, kRequest, "Response") ||
        !dbus_message_has_signature(message, "ua{sv}"))
        return;
    if (_portal.empty()) {
        // Before the call's reply, which names the portal: kept until then.
        if (_request == 0) return;
        if (_early) dbus_message_unref(_early);
        _early = dbus_message_ref(message);
        return;
    }
    if (_portal != sender) return;
    DBusMessageIter it;
    dbus_uint32_t code = 2;
    DialogAnswer answer; // cancelled
    if (dbus_message_iter_init(message, &it)) {
        dbus_message_iter_get_basic(&it, &code);
        if (code == 0)
            answer = dbus_message_iter_next(&it) ? onlyFile(&it) : DialogAnswer::End::unclear;
    }
    addMatch(_handle, false);
    watchPortal(false);
    _handle.clear();
    _portal.clear();
    Done done = std::move(_done);
    _done = nullptr;
    _refused = nullptr;
    done(std::move(answer));
}

void Portal::addMatch(const std::string& path, bool add) {
    if (path.empty()) return;
    match("type='signal',sender='" + std::string(kDesktop) + "',interface='" + kRequest +
              "',member='Response',path='" + path + "'",
          add);
}

// The portal's going away, for as long as a request of ours is open there.
void Portal::watchPortal(bool add) {
    if (_portal.empty()) return;
    match("type='signal',sender='" + std::string(kBus) + "',interface='" + kBus +
              "',member='NameOwnerChanged',arg0='" + _portal + "'",
          add);
}

void Portal::match(const std::string& rule, bool add) {
    if (!_bus) return;
    DBusMessage* m =
        dbus_message_new_method_call(kBus, kBusPath, kBus, add ? "AddMatch" : "RemoveMatch");
    if (!m) return;
    const char* text = rule.c_str();
    dbus_message_append_args(m, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    dbus_message_set_no_reply(m, TRUE);
    call(m);
}

void Portal::refuse() {
    stopReplyTimer();
    if (_early) dbus_message_unref(_early);
    _early = nullptr;
    if (!_done && !_refused) return;
    std::function<void()> refused = std::move(_refused);
    _done = nullptr;
    _refused = nullptr;
    if (refused) refused();
}

// The portal took the request but never said so: it is not to be relied on.
void Portal::unanswered() {
    stopReplyTimer();
    if (_request == 0) return;
    _request = 0;
    addMatch(_handle, false);
    _handle.clear();
    _state = State::absent;
    refuse();
}

void Portal::stopReplyTimer() {
    if (_replyTimer) _loop.unwatch(_replyTimer);
    _replyTimer = 0;
}

bool Portal::choose(const Chooser& chooser, Done done, std::function<void()> refused) {
    if (!_bus || _state != State::available || _done || _unique.empty()) return false;
    const std::string token = "tesk" + std::to_string(::getpid()) + "_" + std::to_string(++_tokens);
    const std::string handle =
        std::string(kDesktopPath) + "/request/" + pathElement(_unique) + "/" + token;
    DBusMessage* m = dbus_message_new_method_call(kDesktop, kDesktopPath, kChooser,
                                                  chooser.save ? "SaveFile" : "OpenFile");
    if (!m) return false;
    DBusMessageIter it, dict;
    dbus_message_iter_init_append(m, &it);
    appendString(&it, _parent);
    appendString(&it, chooser.title);
    dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &dict);
    const char* tokenText = token.c_str();
    option(&dict, "handle_token", DBUS_TYPE_STRING, "s", tokenText);
    option(&dict, "modal", DBUS_TYPE_BOOLEAN, "b", dbus_bool_t(TRUE));
    if (chooser.save) {
        const char* name = chooser.proposedName.c_str();
        option(&dict, "current_name", DBUS_TYPE_STRING, "s", name);
        filterOptions(&dict, kWave);
    } else {
        option(&dict, "multiple", DBUS_TYPE_BOOLEAN, "b", dbus_bool_t(FALSE));
        option(&dict, "directory", DBUS_TYPE_BOOLEAN, "b", dbus_bool_t(FALSE));
        filterOptions(&dict, kAudio);
    }
    dbus_message_iter_close_container(&it, &dict);

    // Subscribe before the call, so a quick answer is not missed.
    _handle = handle;
    addMatch(_handle, true);
    _request = call(m);
    if (_request == 0) {
        addMatch(_handle, false);
        _handle.clear();
        return false;
    }
    _done = std::move(done);
    _refused = std::move(refused);
    std::weak_ptr<bool> alive = _alive;
    _replyTimer = _loop.every(kReplyMs, [this, alive] {
        if (alive.lock()) unanswered();
    });
    return true;
}

} // namespace tl
