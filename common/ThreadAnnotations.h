#pragma once
// Clang's thread-safety attributes, checked by -Wthread-safety in the clang builds; other
// compilers see nothing. A member GUARDED_BY(m) is touched only with m held; a function that
// REQUIRES(m) is called with it held, one that EXCLUDES(m) without it (it takes m itself).
#if defined(__clang__)
#define WSC_THREAD_ATTR(x) __attribute__((x))
#else
#define WSC_THREAD_ATTR(x)
#endif

#define CAPABILITY(x) WSC_THREAD_ATTR(capability(x))
#define SCOPED_CAPABILITY WSC_THREAD_ATTR(scoped_lockable)
#define GUARDED_BY(x) WSC_THREAD_ATTR(guarded_by(x))
#define PT_GUARDED_BY(x) WSC_THREAD_ATTR(pt_guarded_by(x))
#define REQUIRES(...) WSC_THREAD_ATTR(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) WSC_THREAD_ATTR(acquire_capability(__VA_ARGS__))
#define RELEASE(...) WSC_THREAD_ATTR(release_capability(__VA_ARGS__))
#define EXCLUDES(...) WSC_THREAD_ATTR(locks_excluded(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) WSC_THREAD_ATTR(acquired_before(__VA_ARGS__))
