/*
 * Turns a patch with its mix and level into one preset stream, then wraps that stream in the
 * container the file name's ending asks for. A bundle becomes a folder with two Turtle files, the
 * other kinds a single file. Every file goes through write(), which refuses with kFailure, so a
 * return means that all of them were written.
 */
#include "tools/save_preset.hpp"

#include <filesystem>
#include <string_view>

#include "audiofile/paths.hpp"
#include "audiofile/replace.hpp"
#include "instrument/preset_files.hpp"
#include "tools/options.hpp"

namespace tesk {

namespace {

bool endsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// `path` is the file really written, `shown` the name the user gave: inside a bundle they differ,
// and the error names the latter.
void write(const std::string& path, const std::string& shown, const void* bytes, size_t size) {
    const tl::Written written = tl::writeFile(path, static_cast<const uint8_t*>(bytes), size);
    if (!written) refuse("could not write " + quote(shown) + ": " + written.why, kFailure);
}

} // namespace

std::string savePreset(const std::string& file, const tl::Patch& patch, double mix, double level) {
    const std::vector<uint8_t> stream = tli::presetStream(patch, mix, level);
    std::string bundle = file;
    // "Pad.lv2/" counts as "Pad.lv2"; the size test keeps a lone "/" from becoming empty.
    while (bundle.size() > 1 && bundle.back() == '/')
        bundle.pop_back();
    if (endsWith(bundle, ".lv2")) {
        const std::filesystem::path folder = tl::fsPath(bundle);
        std::error_code ec;
        // A folder that already exists is no error, so saving again rewrites the two files in it.
        std::filesystem::create_directories(folder, ec);
        if (ec) refuse("could not make the folder " + quote(file) + ": " + ec.message(), kFailure);
        // "Pad.lv2" gives the stem "Pad", which names both the preset and its file, Pad.ttl.
        const std::string stem = tl::utf8Path(folder.stem());
        const std::string ttl = stem + ".ttl";
        const std::string manifest =
            std::string(tli::kLv2Prefixes) + tli::lv2ManifestEntry(ttl, ttl);
        const std::string preset =
            std::string(tli::kLv2Prefixes) + tli::lv2Preset(ttl, stem, stream, mix, level);
        // The preset goes before the manifest that refers to it: if this write fails, no manifest
        // is written for it.
        write(tl::utf8Path(folder / tl::fsPath(ttl)), file, preset.data(), preset.size());
        write(tl::utf8Path(folder / "manifest.ttl"), file, manifest.data(), manifest.size());
        return bundle;
    }
    if (endsWith(file, ".vstpreset")) {
        const std::vector<uint8_t> container = tli::vstPreset(stream);
        write(file, file, container.data(), container.size());
    } else {
        write(file, file, stream.data(), stream.size());
    }
    return file;
}

} // namespace tesk
