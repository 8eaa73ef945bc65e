// Ribbons: envelopes of a slice of frames turned into layered, filled shapes.
#include "panel/ribbon.hpp"

#include <algorithm>
#include <cmath>

namespace tl {

const uint32_t hues[kMaxBars] = {
    0xCBF979, 0x52DCEC, 0xB59BFF, 0xFF9A73, 0xFF82B2, 0x6AE6AC, 0xFFDC67, 0x749DFF,
    0xE3A6FA, 0xF88677, 0x75EBDB, 0xDEB06F, 0xA0B8E9, 0xED7EE8, 0x98D67C, 0xEFDCAA,
};

namespace {

constexpr double kLeastHalf = 0.35; // keeps silence visible as a hairline band
// Floor for the measured peak, so a silent slice doesn't divide by zero and near-silence isn't
// stretched to full height.
constexpr double kLeastPeak = 0.001;
constexpr double kClipHalf = 41;

using Values = std::vector<double>;

// A symmetric smoothing kernel; indices past either end repeat the end value.
template <size_t N> Values smooth(const Values& a, const double (&taps)[N], double sum) {
    const auto n = int64_t(a.size());
    // With nine taps reach is 4, so taps[t + reach] runs from 0 to 8 and the middle tap falls on k
    // itself.
    const int64_t reach = int64_t(N / 2);
    Values out(a.size());
    for (int64_t k = 0; k < n; ++k) {
        double acc = 0;
        for (int64_t t = -reach; t <= reach; ++t)
            acc += taps[t + reach] * a[size_t(std::clamp<int64_t>(k + t, 0, n - 1))];
        out[size_t(k)] = acc / sum;
    }
    return out;
}

// The divisor is the sum of the taps (1+2+3+4+5+4+3+2+1 = 25), so a level curve keeps its height
// while a narrow peak is lowered and spread.
Values smooth9(const Values& a) {
    static constexpr double taps[] = {1, 2, 3, 4, 5, 4, 3, 2, 1};
    return smooth(a, taps, 25);
}

Values smooth5(const Values& a) {
    static constexpr double taps[] = {1, 2, 3, 2, 1};
    return smooth(a, taps, 9);
}

// Upper edge left to right along `upper`, back along `lower`, closed.
Path layer(const Values& upper, const Values& lower, double x, double width, double mid,
           double gain) {
    const size_t n = upper.size();
    // Needs at least two points, or this divides by zero; set() passes ten or more.
    const double step = width / double(n - 1);
    Path path;
    path.reserve(2 * n + 2);
    path.moveTo({x, mid});
    for (size_t k = 0; k < n; ++k)
        path.lineTo({x + double(k) * step, mid - std::max(kLeastHalf, upper[k] * gain)});
    // The decrement sits in the condition so that the unsigned k still visits 0 and then stops.
    for (size_t k = n; k-- > 0;)
        path.lineTo({x + double(k) * step, mid + std::max(kLeastHalf, lower[k] * gain)});
    path.closePath();
    return path;
}

} // namespace

void Ribbon::set(std::span<const Frame> frames, int index, int count, double x, double width,
                 double mid, double amplitude, bool small) {
    this->x = x;
    this->mid = mid;
    this->width = width;
    this->small = small;
    // Points per ribbon follow its width: 100 wide gives 143 points, or 175 when small; 20 wide
    // gives the floor of 48, or 35 when small.
    const auto n = size_t(small ? std::max(10.0, std::floor(width * 1.75))
                                : std::max(48.0, std::floor(width * 1.43)));

    const auto total = int64_t(frames.size());
    // Multiplying before dividing makes neighbouring slices meet without gap or overlap: 10 frames
    // in 3 slices give 0-3, 3-6 and 6-10. A count of zero gives an empty slice, drawn as the
    // hairline.
    const int64_t u = count > 0 ? total * index / count : 0;
    const int64_t v = count > 0 ? total * (index + 1) / count : 0;
    const int64_t span = v - u;

    Values up(n), down(n), rms(n);
    double peak = kLeastPeak;
    for (size_t i = 0; i < n; ++i) {
        // Column i covers frames j up to but not including e. With fewer frames than columns, j +
        // 1 keeps one frame in the column, so neighbours repeat it: span 10 over 48 points gives
        // column 1 the frame u alone.
        const int64_t j = u + span * int64_t(i) / int64_t(n);
        const int64_t e = std::min(std::max(u + span * int64_t(i + 1) / int64_t(n), j + 1), v);
        if (j >= e) continue;
        double mL = 0, mR = 0, sum = 0;
        for (int64_t f = j; f < e; ++f) {
            const Frame& fr = frames[size_t(f)];
            mL = std::max(mL, double(std::fabs(fr.left)));
            mR = std::max(mR, double(std::fabs(fr.right)));
            sum += double(fr.left) * fr.left + double(fr.right) * fr.right;
        }
        up[i] = 0.79 * mL + 0.21 * mR;
        down[i] = 0.79 * mR + 0.21 * mL;
        // The sum holds two squares a frame, one for each channel, hence the factor 2.
        rms[i] = std::sqrt(sum / (2.0 * double(e - j)));
        peak = std::max({peak, mL, mR});
    }

    // Every ribbon fills its own height, whatever the slice's loudness.
    const double scale = amplitude / peak;
    // A ribbon can be set again at another size, and a small one refills only layers[0], so old
    // shapes must go first.
    for (Path& p : layers)
        p.clear();
    if (small) {
        layers[0] = layer(up, down, x, width, mid, scale);
        return;
    }
    const Values rmsSoft = smooth5(rms);
    // The layers are stored in painting order, back to front. The up and down values can't exceed
    // peak, so the unsmoothed layer stays within amplitude of mid, hairline aside; the factors on
    // the others move their edges relative to it.
    layers[0] = layer(smooth9(up), smooth9(down), x, width, mid, scale * 1.09);
    layers[1] = layer(up, down, x, width, mid, scale);
    layers[2] = layer(smooth5(up), smooth5(down), x, width, mid, scale * 0.83);
    layers[3] = layer(rms, rms, x, width, mid, scale * 1.24);
    layers[4] = layer(rmsSoft, rmsSoft, x, width, mid, scale * 0.68);
}

void Ribbon::paint(Canvas& canvas, uint32_t colour) const {
    if (small) {
        canvas.fillColour(srgb(colour, 0.98));
        canvas.fill(layers[0]);
        return;
    }
    struct Look {
        double alpha;
        double stroke; // line width, 0 for fill only
    };
    // Entry i styles layers[i], so the order here must follow the order in set().
    static constexpr Look looks[5] = {
        {0.105, 0.7}, {0.38, 0.62}, {0.42, 0}, {0.88, 0.35}, {0.86, 0}};
    // The clip and line settings below last until restore(), so the caller's canvas state is kept;
    // the small branch has returned before any of this.
    canvas.save();
    canvas.clip({x, mid - kClipHalf, width, 2 * kClipHalf});
    canvas.lineJoin(Join::round);
    canvas.lineCap(Cap::round);
    for (int i = 0; i < 5; ++i) {
        const Colour c = srgb(colour, looks[i].alpha);
        canvas.fillColour(c);
        canvas.strokeColour(c);
        canvas.fill(layers[i]);
        if (looks[i].stroke > 0) {
            canvas.lineWidth(looks[i].stroke);
            canvas.stroke(layers[i]);
        }
    }
    Path centre;
    centre.moveTo({x, mid});
    centre.lineTo({x + width, mid});
    canvas.strokeColour(srgb(0xFFFFFF, 0.48));
    canvas.lineWidth(0.7);
    canvas.stroke(centre);
    canvas.restore();
}

} // namespace tl
