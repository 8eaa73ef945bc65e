// tesk-bank-files: the factory bank as the faces' hosts find it, made at build time.
//   tesk-bank-files lv2 BUNDLE MANIFEST   BUNDLE/presets.ttl, and BUNDLE/manifest.ttl
//                                         as MANIFEST with the presets listed
//   tesk-bank-files vst3 FOLDER           FOLDER/NAME.vstpreset for every preset
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/bank.hpp"
#include "instrument/preset_files.hpp"

namespace {

// True only when the file opened, took every byte and closed: an error in an earlier step stays in
// the stream's state until the test at the end.
bool write(const std::string& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    // Closing flushes what is still buffered, so a disk that fills up only now is caught by the
    // test below.
    out.close();
    if (!out) std::fprintf(stderr, "tesk-bank-files: cannot write %s\n", path.c_str());
    return bool(out);
}

bool lv2(const std::string& bundle, const std::string& manifestIn) {
    std::ifstream in(manifestIn, std::ios::binary);
    std::string manifest(std::istreambuf_iterator<char>(in), {});
    // A manifest that did not open has failbit without eofbit, and ends here before either output
    // is touched.
    if (!in && !in.eof()) return false;
    std::string presets = tli::kLv2Prefixes;
    manifest += std::string("\n") + tli::kLv2Prefixes;
    for (const tl::Preset& p : tl::bank()) {
        // The same URI goes into both files, which ties the manifest's entry to the preset's
        // description in presets.ttl.
        const std::string uri = tli::lv2PresetURI(p);
        presets += "\n" + tli::lv2Preset(uri, p.name, tli::presetStream(p.patch, p.mix, p.level),
                                         p.mix, p.level);
        manifest += "\n" + tli::lv2ManifestEntry(uri, "presets.ttl");
    }
    return write(bundle + "/presets.ttl", presets.data(), presets.size()) &&
           write(bundle + "/manifest.ttl", manifest.data(), manifest.size());
}

// Stops at the first file that cannot be written; those written before it stay.
bool vst3(const std::string& folder) {
    for (const tl::Preset& p : tl::bank()) {
        const auto file = tli::vstPreset(tli::presetStream(p.patch, p.mix, p.level));
        if (!write(folder + "/" + p.name + ".vstpreset", file.data(), file.size())) return false;
    }
    return true;
}

} // namespace

// Exit status 0 when everything was written, 1 when a file failed, 2 when the arguments fit
// neither form.
int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "lv2" && argc == 4) return lv2(argv[2], argv[3]) ? 0 : 1;
    if (what == "vst3" && argc == 3) return vst3(argv[2]) ? 0 : 1;
    std::fprintf(stderr, "usage: tesk-bank-files lv2 BUNDLE MANIFEST | vst3 FOLDER\n");
    return 2;
}
