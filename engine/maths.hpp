#pragma once
// The elementary functions a loop's values go through, written here so that
// no platform's maths library decides a bit of a loop: the same arguments give
// the same results on every system. Each is worked out in double with + - * /
// only (the build contracts nothing into fused operations), so the float
// forms, rounded once at the end, are correctly rounded but in the rarest
// near-halfway cases. Worst errors against the exact values over the ranges
// the engine uses (tests/engine/maths_test.cpp):
//   exp, exp2 below 0.75 ulp; log2 below 0.55 ulp; pow below 0.65 ulp for
//   |y log2 x| <= 17; sin, cos below 0.76 ulp for |x| < 1e5 (the reduction
//   holds to 1.6e6; past 1e15 they give NaN); the float forms 0.5 ulp.
// Infinities, zeros and NaN come out as the C library gives them.
namespace tl::maths {

double exp(double x);
double exp2(double x);
double log2(double x);          // NaN below zero
double pow(double x, double y); // NaN for x < 0, whatever y
double sin(double x);
double cos(double x);

inline float exp(float x) {
    return float(exp(double(x)));
}
inline float exp2(float x) {
    return float(exp2(double(x)));
}
inline float pow(float x, float y) {
    return float(pow(double(x), double(y)));
}
inline float sin(float x) {
    return float(sin(double(x)));
}
inline float cos(float x) {
    return float(cos(double(x)));
}

} // namespace tl::maths
