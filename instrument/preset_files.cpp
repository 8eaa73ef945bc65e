#include "instrument/preset_files.hpp"

#include <cstdio>
#include <cstring>

#include "engine/engine.hpp"
#include "instrument/params.hpp"

namespace tli {

namespace {

constexpr char kHeader[] = "VST3";
constexpr int32_t kContainerVersion = 1;
constexpr size_t kClassSize = 32;
constexpr size_t kHeaderSize = 4 + 4 + kClassSize + 8;
constexpr size_t kEntrySize = 4 + 8 + 8;

void put(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

uint64_t get(const std::vector<uint8_t>& in, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= uint64_t(in[at + size_t(i)]) << (8 * i);
    return v;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", v);
    return text;
}

} // namespace

std::string base64(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t n = uint32_t(bytes[i]) << 16 |
                           (i + 1 < bytes.size() ? uint32_t(bytes[i + 1]) << 8 : 0) |
                           (i + 2 < bytes.size() ? uint32_t(bytes[i + 2]) : 0);
        out += digits[n >> 18 & 63];
        out += digits[n >> 12 & 63];
        out += i + 1 < bytes.size() ? digits[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? digits[n & 63] : '=';
    }
    return out;
}

const char* const kLv2Prefixes = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                 "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                 "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                 "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                                 "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n\n";

std::vector<uint8_t> presetStream(const tl::Patch& patch, double mix, double level) {
    std::vector<uint8_t> out;
    tl::writePreset(patch, mix, level, tl::appendingTo(out));
    return out;
}

std::vector<uint8_t> vstPreset(const std::vector<uint8_t>& stream) {
    std::vector<uint8_t> out(kHeader, kHeader + 4);
    put(out, uint32_t(kContainerVersion), 4);
    out.insert(out.end(), kClassText, kClassText + kClassSize);
    put(out, kHeaderSize + stream.size(), 8); // the chunk list follows the one chunk
    out.insert(out.end(), stream.begin(), stream.end());
    out.insert(out.end(), {'L', 'i', 's', 't'});
    put(out, 1, 4);
    out.insert(out.end(), {'C', 'o', 'm', 'p'});
    put(out, kHeaderSize, 8);
    put(out, stream.size(), 8);
    return out;
}

std::vector<uint8_t> vstPresetState(const std::vector<uint8_t>& file) {
    if (file.size() < kHeaderSize || std::memcmp(file.data(), kHeader, 4) != 0 ||
        std::memcmp(&file[8], kClassText, kClassSize) != 0)
        return {};
    const uint64_t list = get(file, 40, 8);
    if (list > file.size() || file.size() - list < 8 || std::memcmp(&file[list], "List", 4) != 0)
        return {};
    const uint64_t count = get(file, size_t(list) + 4, 4);
    for (uint64_t i = 0; i < count; ++i) {
        const size_t at = size_t(list) + 8 + size_t(i) * kEntrySize;
        if (at + kEntrySize > file.size()) return {};
        const uint64_t offset = get(file, at + 4, 8), size = get(file, at + 12, 8);
        if (std::memcmp(&file[at], "Comp", 4) != 0) continue;
        if (offset > file.size() || size > file.size() - offset) return {};
        return std::vector<uint8_t>(file.begin() + long(offset),
                                    file.begin() + long(offset + size));
    }
    return {};
}

std::string lv2Preset(const std::string& subject, const std::string& label,
                      const std::vector<uint8_t>& stream, double mix, double level) {
    return "<" + subject + ">\n    a pset:Preset ;\n    lv2:appliesTo <urn:mirl:tesk:1.0> ;\n" +
           "    rdfs:label " + quoted(label) + " ;\n" + "    lv2:port [\n        lv2:symbol " +
           quoted(paramOf(kMix).symbol) + " ;\n        pset:value " + number(plain(kMix, mix)) +
           "\n    ] , [\n        lv2:symbol " + quoted(paramOf(kLevel).symbol) +
           " ;\n        pset:value " + number(plain(kLevel, level)) + "\n    ] ;\n" +
           "    state:state [\n        <urn:mirl:tesk:1.0:state> \"" + base64(stream) +
           "\"^^xsd:base64Binary\n    ] .\n";
}

std::string lv2ManifestEntry(const std::string& subject, const std::string& file) {
    return "<" + subject + ">\n    a pset:Preset ;\n    lv2:appliesTo <urn:mirl:tesk:1.0> ;\n" +
           "    rdfs:seeAlso <" + file + "> .\n";
}

std::string lv2PresetURI(const tl::Preset& preset) {
    return kPresetURIPrefix + tl::presetKey(preset);
}

} // namespace tli
