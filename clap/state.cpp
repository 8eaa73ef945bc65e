#include "clap/state.hpp"

#include "clap/instance.hpp"
#include "instrument/state.hpp"

namespace tlclap {
namespace {

// A stream's answer as a chunk's count: an error or a count beyond the
// request fails the transfer, the end of the stream moves nothing.
bool moved(int64_t answer, int32_t count, int32_t& out) {
    out = 0;
    if (answer < 0 || answer > count) return false;
    out = int32_t(answer);
    return true;
}

bool save(const cl::Plugin* plugin, const cl::OStream* stream) {
    if (!stream || !stream->write) return false;
    return tli::save(Instance::of(plugin).engine, writerOf(stream)) == tli::Outcome::done;
}

bool load(const cl::Plugin* plugin, const cl::IStream* stream) {
    if (!stream || !stream->read) return false;
    Instance& self = Instance::of(plugin);
    if (tli::restore(self.engine, readerOf(stream), tl::RestoreRender::OnWorker) !=
        tli::Outcome::done) return false;
    // The host shows the restored parameter values.
    if (self.faces.params && self.faces.params->rescan)
        self.faces.params->rescan(self.host, cl::kRescanValues);
    return true;
}

} // namespace

const cl::PluginState stateFace = {save, load};

tl::Reader readerOf(const cl::IStream* stream) {
    return tl::chunkedReader([stream](void* buffer, int32_t count, int32_t& out) {
        return moved(stream->read(stream, buffer, uint64_t(count)), count, out);
    });
}

tl::Writer writerOf(const cl::OStream* stream) {
    return tl::chunkedWriter([stream](const void* bytes, int32_t count, int32_t& out) {
        return moved(stream->write(stream, bytes, uint64_t(count)), count, out);
    });
}

} // namespace tlclap
