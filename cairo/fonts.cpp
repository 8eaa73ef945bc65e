#include "cairo/fonts.hpp"

#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

namespace fs = std::filesystem;

namespace tl {
namespace {

// The weights the panel draws with; the build copies the same files.
constexpr const char* kFontFiles[] = {"Inter-Medium.otf", "Inter-SemiBold.otf", "Inter-Bold.otf"};

// Once fonts were added, every font map of ours keeps to that configuration,
// even if the host later makes another one current.
struct Setup {
    std::mutex lock;
    std::map<std::string, bool> folders; // guarded by lock
    FcConfig* config = nullptr;          // guarded by lock; one reference held
    std::atomic<unsigned> generation{0}; // bumped after every addition

    ~Setup() {
        if (config) FcConfigDestroy(config);
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

struct ThreadMap {
    PangoFontMap* map = nullptr;
    unsigned generation = ~0u;
    ~ThreadMap() {
        if (map) g_object_unref(map);
    }
};

bool isDirectory(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// The text libraries register their types with the object system once per
// process; unloaded with our module and loaded again, they would register
// them anew and fail. They stay once we have used them.
void keepTextLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const char* name :
             {"libpango-1.0.so.0", "libpangoft2-1.0.so.0", "libpangocairo-1.0.so.0"})
            if (void* handle = dlopen(name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE))
                dlclose(handle);
    });
}

} // namespace

bool useFonts(const std::string& folder) {
    Setup& s = setup();
    std::lock_guard guard(s.lock);
    if (auto known = s.folders.find(folder); known != s.folders.end()) return known->second;

    FcConfig* config = s.config ? s.config : FcConfigGetCurrent();
    bool all = !folder.empty() && config;
    bool any = false;
    for (const char* name : kFontFiles) {
        fs::path file = fs::path(folder) / name;
        std::error_code ec;
        // The Debian package links its copies to the system's fonts; a bundle
        // copied elsewhere keeps the links, which then lead nowhere.
        if (fs::is_symlink(file, ec) && !fs::exists(file, ec))
            file = fs::path(TESK_SYSTEM_FONTS) / name;
        if (folder.empty() || !config || !fs::is_regular_file(file, ec)) {
            all = false;
            continue;
        }
        if (FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file.c_str())))
            any = true;
        else
            all = false;
    }
    if (any) {
        if (!s.config) s.config = FcConfigReference(config);
        s.generation.fetch_add(1, std::memory_order_release);
    }
    s.folders.emplace(folder, all);
    return all;
}

PangoFontMap* fontMap() {
    thread_local ThreadMap mine;
    Setup& s = setup();
    if (!mine.map) {
        keepTextLibraries();
        mine.map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
        if (!mine.map) mine.map = pango_cairo_font_map_new();
    }
    const unsigned generation = s.generation.load(std::memory_order_acquire);
    if (generation != mine.generation && PANGO_IS_FC_FONT_MAP(mine.map)) {
        FcConfig* config = nullptr;
        {
            std::lock_guard guard(s.lock);
            config = s.config;
        }
        auto* map = PANGO_FC_FONT_MAP(mine.map);
        if (config) pango_fc_font_map_set_config(map, config);
        // Fonts added to the same configuration are not seen without this.
        pango_fc_font_map_config_changed(map);
    }
    mine.generation = generation;
    return mine.map;
}

unsigned fontGeneration() {
    return setup().generation.load(std::memory_order_acquire);
}

std::string bundleFonts() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&bundleFonts), &info) || !info.dli_fname) return {};
    const fs::path folder = fs::path(info.dli_fname).parent_path();
    // <bundle>.lv2/<module>.so beside <bundle>.lv2/fonts
    if (folder.extension() == ".lv2") {
        const fs::path fonts = folder / "fonts";
        return isDirectory(fonts) ? fonts.string() : std::string();
    }
    // <bundle>/Contents/<architecture>/<module>.so
    const fs::path contents = folder.parent_path();
    if (contents.filename() != "Contents") return {};
    const fs::path resources = contents / "Resources";
    return isDirectory(resources) ? resources.string() : std::string();
}

} // namespace tl
