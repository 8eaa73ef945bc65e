// The engine's own elementary functions against long double references, over
// dense sweeps of the ranges the engine uses, and their bits pinned so that
// every system is seen to compute the same ones.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

#include "engine/maths.hpp"

namespace {

namespace m = tl::maths;
using Long = long double;

// |got - want| in ulps of the value type at want.
template <class T> double ulps(T got, Long want) {
    const T near = T(want);
    const Long ulp = Long(std::nextafter(std::fabs(near), std::numeric_limits<T>::infinity())) -
                     Long(std::fabs(near));
    return double(std::fabs(Long(got) - want) / ulp);
}

struct Sweep {
    const char* what;
    double from, to;
    int points;
};

struct Found {
    double worst = 0, at = 0;
    uint64_t fnv = 14695981039346656037ull;
};

// Evaluates at `points` evenly spread arguments from `from` to `to`; the
// arguments are rounded to T first.
template <class T>
Found sweep(const Sweep& s, const std::function<T(T)>& ours, const std::function<Long(Long)>& ref) {
    Found f;
    for (int i = 0; i < s.points; ++i) {
        const T x = T(s.from + (s.to - s.from) * double(i) / double(s.points - 1));
        const T got = ours(x);
        const double e = ulps(got, ref(Long(x)));
        if (e > f.worst) f.worst = e, f.at = double(x);
        const uint64_t bits =
            std::bit_cast<std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>>(got);
        for (int b = 0; b < int(sizeof(T)); ++b)
            f.fnv = (f.fnv ^ ((bits >> (8 * b)) & 0xFF)) * 1099511628211ull;
    }
    return f;
}

struct Case {
    Sweep sweep;
    double bound; // ulps
    uint64_t fnv; // of the results' bits
};

void check(const Case& c, const Found& f) {
    SCOPED_TRACE(c.sweep.what);
    EXPECT_LT(f.worst, c.bound) << "at " << f.at;
    EXPECT_EQ(f.fnv, c.fnv) << std::hex << f.fnv;
    std::printf("%-32s worst %.4f ulp at %.17g\n", c.sweep.what, f.worst, f.at);
}

TEST(Maths, DoublesAreWithinTheirBounds) {
    using D = std::function<double(double)>;
    using L = std::function<Long(Long)>;
    const D exp = [](double x) { return m::exp(x); }, exp2 = [](double x) { return m::exp2(x); },
            log2 = [](double x) { return m::log2(x); }, sin = [](double x) { return m::sin(x); },
            cos = [](double x) { return m::cos(x); };
    const L expl = [](Long x) { return std::exp(x); }, exp2l = [](Long x) { return std::exp2(x); },
            log2l = [](Long x) { return std::log2(x); }, sinl = [](Long x) { return std::sin(x); },
            cosl = [](Long x) { return std::cos(x); };
    struct Row {
        Case c;
        const D& ours;
        const L& ref;
    } rows[] = {
        {{{"exp, whole range", -745, 709.7, 40001}, 0.8, 0x1773530512d9d111ull}, exp, expl},
        {{{"exp, decays", -10, 0, 40001}, 0.8, 0x8f2f34bdc55b763cull}, exp, expl},
        {{{"exp, smoothing", -1e-3, 0, 10001}, 0.8, 0x33e0a58a0872aac7ull}, exp, expl},
        {{{"exp2, whole range", -1074, 1023.9, 40001}, 0.8, 0xa5a27fa9bed33eb8ull}, exp2, exp2l},
        {{{"exp2, pitch ratios", -3, 3, 40001}, 0.8, 0x78ea5d93e0a8995cull}, exp2, exp2l},
        {{{"log2, 1/2 .. 2", 0.5, 2, 40001}, 0.6, 0x875e677ebc287649ull}, log2, log2l},
        {{{"log2, 2 .. 1000", 2, 1000, 40001}, 0.6, 0x881580f75e46efafull}, log2, log2l},
        {{{"log2, tiny", 1e-310, 1e-300, 10001}, 0.6, 0xa39e9881cf290ea3ull}, log2, log2l},
        {{{"sin, demo phases", 0, 45000, 80001}, 0.8, 0x6344cf9573114a18ull}, sin, sinl},
        {{{"sin, one turn", -7, 7, 40001}, 0.8, 0x52ac3715e7cf2fd0ull}, sin, sinl},
        {{{"cos, demo phases", 0, 45000, 80001}, 0.8, 0x17c5296b1d293277ull}, cos, cosl},
        {{{"cos, one turn", -7, 7, 40001}, 0.8, 0x5aa3964c8d5a7f27ull}, cos, cosl},
    };
    for (const Row& r : rows)
        check(r.c, sweep<double>(r.c.sweep, r.ours, r.ref));
}

// The powers the engine takes: x^y for the bases it uses over its exponents.
TEST(Maths, PowersAreWithinTheirBounds) {
    const struct {
        Case c;
        double base;
    } rows[] = {
        {{{"88^y, grain sizes", 0, 1, 40001}, 0.7, 0x659dd86d2846a42bull}, 88},
        {{{"2^y, note pitches", -6, 6, 40001}, 0.7, 0x5cd28fd96a79232full}, 2},
        {{{"0.48^y, echo taps", 0, 16, 40001}, 0.7, 0x7efc6a0421be4e48ull}, 0.48},
        {{{"1000^y", -1, 1, 40001}, 0.7, 0xf5dd0bc23e990e93ull}, 1000},
    };
    for (const auto& r : rows) {
        const double b = r.base;
        check(r.c, sweep<double>(
                       r.c.sweep, [b](double y) { return m::pow(b, y); },
                       [b](Long y) { return std::pow(Long(b), y); }));
    }
}

// Worked in double and rounded once, the float forms are correctly rounded
// but where the exact value lies within double error of a halfway point.
TEST(Maths, FloatsAreCorrectlyRounded) {
    using F = std::function<float(float)>;
    using L = std::function<Long(Long)>;
    const struct {
        Case c;
        F ours;
        L ref;
    } rows[] = {
        {{{"expf, filter poles", -2.6f, 0, 100001}, 0.5001, 0xd1d6e2a70f0c46acull},
         [](float x) { return m::exp(x); },
         [](Long x) { return std::exp(x); }},
        {{{"exp2f, stretch", -1, 3, 100001}, 0.5001, 0x0fd734acd21d1a8full},
         [](float x) { return m::exp2(x); },
         [](Long x) { return std::exp2(x); }},
        {{{"powf 132^y, cutoff", 0, 1, 100001}, 0.5001, 0xdae6fd8caf69b6f0ull},
         [](float y) { return m::pow(132.0f, y); },
         [](Long y) { return std::pow(Long(132), y); }},
        {{{"sinf, pan angles", 0, 1.5707964f, 100001}, 0.5001, 0xbae3e4f76a64ab2dull},
         [](float x) { return m::sin(x); },
         [](Long x) { return std::sin(x); }},
        {{{"cosf, pan angles", 0, 1.5707964f, 100001}, 0.5001, 0x311d18fd56fc307bull},
         [](float x) { return m::cos(x); },
         [](Long x) { return std::cos(x); }},
    };
    for (const auto& r : rows)
        check(r.c, sweep<float>(r.c.sweep, r.ours, r.ref));
}

TEST(Maths, EdgesAreTheLibrarysOwn) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    EXPECT_EQ(m::exp(0.0), 1.0);
    EXPECT_EQ(m::exp(-inf), 0.0);
    EXPECT_EQ(m::exp(inf), inf);
    EXPECT_EQ(m::exp(710.0), inf);
    EXPECT_EQ(m::exp(-746.0), 0.0);
    EXPECT_TRUE(std::isnan(m::exp(nan)));
    for (int k = -1074; k <= 1023; ++k)
        ASSERT_EQ(m::exp2(double(k)), std::ldexp(1.0, k)) << k;
    EXPECT_EQ(m::exp2(1024.0), inf);
    EXPECT_EQ(m::exp2(-1076.0), 0.0);
    for (int k = -1074; k <= 1023; ++k)
        ASSERT_EQ(m::log2(std::ldexp(1.0, k)), double(k)) << k;
    EXPECT_EQ(m::log2(0.0), -inf);
    EXPECT_EQ(m::log2(inf), inf);
    EXPECT_TRUE(std::isnan(m::log2(-1.0)));
    EXPECT_EQ(m::pow(88.0, 0.0), 1.0);
    EXPECT_EQ(m::pow(1.0, nan), 1.0);
    EXPECT_EQ(m::pow(0.0, 2.0), 0.0);
    EXPECT_EQ(m::pow(0.48f, 0.0f), 1.0f);
    EXPECT_EQ(m::sin(0.0), 0.0);
    EXPECT_TRUE(std::signbit(m::sin(-0.0)));
    EXPECT_EQ(m::cos(0.0), 1.0);
    EXPECT_TRUE(std::isnan(m::sin(inf)));
    EXPECT_TRUE(std::isnan(m::cos(nan)));
}

} // namespace
