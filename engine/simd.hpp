#pragma once
// The SSE2 operations the engine's vector code is written in, on any
// processor: the instructions themselves on x86-64, NEON on 64-bit ARM and
// plain per-lane arithmetic elsewhere or in a build without vector
// instructions (TESK_NO_VECTOR). Each gives the x86 result bit for bit on the
// values the engine feeds it, so every build renders the same loop; none of
// SIMDe's SIMDE_FAST_* shortcuts may be defined. (On NEON the max of doubles
// differs for signed zeros and NaN only, and synth truncates its result.)
#if defined(SIMDE_NO_VECTOR)
// Without vector types SIMDe 0.7.4 still converts doubles to floats with a
// vector builtin; told that no builtins exist, it keeps to plain code.
#include <simde/hedley.h>
#undef HEDLEY_HAS_BUILTIN
#define HEDLEY_HAS_BUILTIN(name) 0
#endif
#include <simde/x86/sse2.h>
