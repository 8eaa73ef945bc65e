#include "engine/maths.hpp"

#include <bit>
#include <cstdint>
#include <limits>

// Range reduction to a small interval, then a polynomial there: Taylor series
// taken far enough that the truncation stays below 1/20 ulp, evaluated by
// Horner's rule. The coefficients are the series' terms rounded to double.
// What rounding loses on the way is carried beside (exact products, exact
// sums), which holds only because the build fuses no multiply-adds.
namespace tl::maths {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// 1 / ln 2, and ln 2 in two parts: the first with 32 significant bits, so
// that k kLn2Hi is exact for every k the range of exp reaches.
constexpr double kInvLn2 = 1.4426950408889634;
constexpr double kLn2Hi = 0.6931471803691238;
constexpr double kLn2Lo = 1.9082149292705877e-10;
// ln 2 and what its rounding to double left out.
constexpr double kLn2 = 0.6931471805599453;
constexpr double kLn2Tail = 2.3190468138462996e-17;

// pi / 2 in three parts, the first two with 33 significant bits: k times
// either is exact for |k| < 2^20.
constexpr double kTwoOverPi = 0.6366197723675814;
constexpr double kPiOver2A = 1.5707963267341256;
constexpr double kPiOver2B = 6.077100506303966e-11;
constexpr double kPiOver2C = 2.0222662487959506e-21;
constexpr double kPiOver4 = 0.7853981633974483;

constexpr double kSqrt2 = 1.4142135623730951;

// v to the nearest integer, halves away from zero (|v| < 2^62).
int64_t nearest(double v) {
    return int64_t(v < 0 ? v - 0.5 : v + 0.5);
}

// 2^k for a normal power.
double power(int64_t k) {
    return std::bit_cast<double>(uint64_t(k + 1023) << 52);
}

// p 2^k for p near 1, rounded once also where the result is subnormal.
double scaled(double p, int64_t k) {
    if (k > 1023) return p * power(1023) * power(k - 1023);
    if (k < -1022) return p * power(k + 1000) * power(-1000);
    return p * power(k);
}

// e^r - 1 - r over r^2 for |r| <= ln 2 / 2: 1/n! for n = 2 .. 13.
double expTail(double r) {
    constexpr double c[] = {0.5,
                            0.16666666666666666,
                            0.041666666666666664,
                            0.008333333333333333,
                            0.001388888888888889,
                            0.0001984126984126984,
                            2.48015873015873e-05,
                            2.7557319223985893e-06,
                            2.755731922398589e-07,
                            2.505210838544172e-08,
                            2.08767569878681e-09,
                            1.6059043836821613e-10};
    double p = c[11];
    for (int i = 10; i >= 0; --i)
        p = p * r + c[i];
    return p;
}

// sin r - r over r^3 and cos r - 1 + r^2/2 over r^4 for |r| <= pi / 4.
double sinTail(double z) {
    constexpr double c[] = {-0.16666666666666666,   0.008333333333333333,   -0.0001984126984126984,
                            2.7557319223985893e-06, -2.505210838544172e-08, 1.6059043836821613e-10,
                            -7.647163731819816e-13, 2.8114572543455206e-15};
    double p = c[7];
    for (int i = 6; i >= 0; --i)
        p = p * z + c[i];
    return p;
}

double cosTail(double z) {
    constexpr double c[] = {0.041666666666666664,   -0.001388888888888889, 2.48015873015873e-05,
                            -2.755731922398589e-07, 2.08767569878681e-09,  -1.1470745597729725e-11,
                            4.779477332387385e-14};
    double p = c[6];
    for (int i = 5; i >= 0; --i)
        p = p * z + c[i];
    return p;
}

// sin and cos of r + d, d below an ulp of r.
double sinNear(double r, double d) {
    const double z = r * r;
    return r + (r * z * sinTail(z) + d * (1 - 0.5 * z));
}

// 1 - z/2 rounded, plus what that rounding lost, plus the tail.
double cosNear(double r, double d) {
    const double z = r * r, h = 0.5 * z, w = 1 - h;
    return w + (((1 - w) - h) + (z * z * cosTail(z) - r * d));
}

// x = k pi/2 + r + d with |r| <= pi/4 (a little more past 2^20 pi/2) and d
// what r lost to rounding; k mod 4.
int quadrant(double x, double& r, double& d) {
    if (x <= kPiOver4 && x >= -kPiOver4) {
        r = x;
        d = 0;
        return 0;
    }
    const double k = double(nearest(x * kTwoOverPi));
    const double a = x - k * kPiOver2A, b = k * kPiOver2B; // both exact
    r = a - b;
    d = ((a - r) - b) - k * kPiOver2C;
    const double sum = r + d;
    d = (r - sum) + d;
    r = sum;
    return int(int64_t(k) & 3);
}

// e^(r + d) for |r| <= ln 2 / 2 and d below an ulp of r: 1 + r split exactly
// into s + t first, so that only the last addition rounds at the size of 1.
double expNear(double r, double d) {
    const double s = 1 + r, t = (1 - s) + r;
    return s + (t + (r * r * expTail(r) + d * s));
}

// a b = p + e exactly, by Veltkamp's splitting and Dekker's product.
double product(double a, double b, double& e) {
    constexpr double kSplit = 134217729.0; // 2^27 + 1
    const double p = a * b, ca = kSplit * a, cb = kSplit * b;
    const double ah = ca - (ca - a), al = a - ah, bh = cb - (cb - b), bl = b - bh;
    e = (((ah * bh - p) + ah * bl) + al * bh) + al * bl;
    return p;
}

bool huge(double x) {
    return !(x < 1e15 && x > -1e15);
}

// 2^(x + lo) for lo below an ulp of x.
double exp2Near(double x, double lo) {
    if (x != x) return x;
    if (x >= 1024) return kInf;
    if (x < -1075) return 0;
    // 2^r = e^(r ln 2), the product carried exactly, ln 2's own rounding too.
    const int64_t k = nearest(x);
    const double r = x - double(k);
    double e;
    const double t = product(r, kLn2, e);
    e += r * kLn2Tail + lo * kLn2;
    const double u = t + e;
    return scaled(expNear(u, (t - u) + e), k);
}

// log2 x = hi + lo for finite x > 0, lo some 2^-60 of hi.
double log2Split(double x, double& lo) {
    uint64_t bits = std::bit_cast<uint64_t>(x);
    int64_t e = int64_t(bits >> 52) - 1023;
    if (e == -1023) { // subnormal
        bits = std::bit_cast<uint64_t>(x * power(54));
        e = int64_t(bits >> 52) - 1023 - 54;
    }
    double m = std::bit_cast<double>((bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1023) << 52));
    if (m > kSqrt2) {
        m *= 0.5;
        ++e;
    }
    // log2 m = 2 atanh(s) / ln 2 with s = (m - 1) / (m + 1), |s| < 0.172:
    // 2 / ((2i + 1) ln 2) for i = 0 .. 11, and what the first lost to rounding.
    constexpr double c[] = {2.8853900817779268,  0.9617966939259756,  0.5770780163555853,
                            0.4121985831111324,  0.3205988979753252,  0.2623081892525388,
                            0.22195308321368667, 0.19235933878519512, 0.16972882833987804,
                            0.15186263588304877, 0.1373995277037108,  0.12545174268599682};
    constexpr double kC0Tail = 4.0710547481862066e-17;
    // m - 1 and (m + 1) - 1 are exact, so s + sLo is s to twice the precision.
    const double f = m - 1, den = m + 1, denLost = m - (den - 1);
    const double s = f / den;
    double pe;
    const double p = product(s, den, pe);
    const double sLo = (((f - p) - pe) - s * denLost) / den;
    const double z = s * s;
    double q = c[11];
    for (int i = 10; i >= 1; --i)
        q = q * z + c[i];
    double hl;
    const double h = product(s, c[0], hl);
    const double rest = hl + (sLo * c[0] + s * kC0Tail) + s * z * q;
    // e + h + rest, summed without loss (Knuth's two-sum), then renormalised.
    const double ed = double(e), sum = ed + h, back = sum - ed;
    const double low = ((ed - (sum - back)) + (h - back)) + rest;
    const double hi = sum + low;
    lo = (sum - hi) + low;
    return hi;
}

} // namespace

double exp(double x) {
    if (x != x) return x;
    if (x > 709.782712893384) return kInf;
    if (x < -745.1332191019412) return 0;
    const int64_t k = nearest(x * kInvLn2);
    const double a = x - double(k) * kLn2Hi, b = double(k) * kLn2Lo; // a exact
    const double r = a - b;
    return scaled(expNear(r, (a - r) - b), k);
}

double exp2(double x) {
    return exp2Near(x, 0);
}

double log2(double x) {
    if (x == 0) return -kInf;
    if (!(x > 0)) return kNaN;
    if (x == kInf) return x;
    double lo;
    return log2Split(x, lo);
}

// 2^(y log2 x), the exponent carried to twice the precision.
double pow(double x, double y) {
    if (y == 0 || x == 1) return 1;
    if (x != x || y != y || x < 0) return kNaN;
    if (x == 0 || x == kInf) return (x == 0) == (y > 0) ? 0 : kInf;
    double lo, te;
    const double hi = log2Split(x, lo);
    const double t = product(y, hi, te);
    if (!(t < 2048 && t > -2048)) return t > 0 ? kInf : 0;
    te += y * lo;
    const double u = t + te;
    return exp2Near(u, (t - u) + te);
}

double sin(double x) {
    if (x == 0) return x; // keeps the sign of zero
    if (huge(x)) return kNaN;
    double r, d;
    switch (quadrant(x, r, d)) {
    case 0:
        return sinNear(r, d);
    case 1:
        return cosNear(r, d);
    case 2:
        return -sinNear(r, d);
    default:
        return -cosNear(r, d);
    }
}

double cos(double x) {
    if (huge(x)) return kNaN;
    double r, d;
    switch (quadrant(x, r, d)) {
    case 0:
        return cosNear(r, d);
    case 1:
        return -sinNear(r, d);
    case 2:
        return -cosNear(r, d);
    default:
        return sinNear(r, d);
    }
}

} // namespace tl::maths
