#pragma once
// Fuzzing-only switch: skip the Authenticator and Key Wrap Authenticator checks, so that
// mutated messages reach the code behind them. Only the fuzz build (clang, sanitizers on)
// defines WPS_FUZZING_BUILD; any other build that defines it stops here.
#if defined(WPS_FUZZING_BUILD)
#if !defined(__clang__) || !defined(__has_feature)
#error "WPS_FUZZING_BUILD belongs to the clang fuzz build only"
#elif !__has_feature(address_sanitizer)
#error "WPS_FUZZING_BUILD belongs to the sanitizer fuzz build only"
#endif
constexpr bool g_fuzzSkipAuthChecks = true;
#else
constexpr bool g_fuzzSkipAuthChecks = false;
#endif
