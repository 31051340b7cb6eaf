// Clang's thread-safety attributes, so that the compiler checks which lock
// guards a member and which lock a function needs (-Wthread-safety, the
// native-clang build). Every other compiler sees nothing. The names carry
// the project's prefix: these headers go to hosts too, whose own headers
// may define RELEASE or REQUIRES for something else.
//
// Our locks are re-entrant and clang's analysis (as of clang 14) cannot say
// so: on a path that takes a lock its caller may already hold, annotate with
// KORVO_GUARDED_BY and KORVO_REQUIRES only, never with a lock the function
// excludes. The order in which the locks nest is in docs/design.md.
#pragma once

#if defined(__clang__)
#define KORVO_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define KORVO_THREAD_ATTRIBUTE(x)
#endif

// A class whose objects are locks.
#define KORVO_CAPABILITY(name) KORVO_THREAD_ATTRIBUTE(capability(name))
// A class whose objects hold a lock for their lifetime.
#define KORVO_SCOPED_CAPABILITY KORVO_THREAD_ATTRIBUTE(scoped_lockable)
// The member is read and written only with the lock held.
#define KORVO_GUARDED_BY(lock) KORVO_THREAD_ATTRIBUTE(guarded_by(lock))
// The function is called with the locks held, and leaves them held.
#define KORVO_REQUIRES(...) KORVO_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
// The function takes (or gives back) the locks.
#define KORVO_ACQUIRE(...) KORVO_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define KORVO_RELEASE(...) KORVO_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
// The function checks that the calling thread holds the lock, and from the
// call on the analysis takes it as held: where one lock has two names.
#define KORVO_ASSERT_CAPABILITY(lock) KORVO_THREAD_ATTRIBUTE(assert_capability(lock))
// The function answers the lock, so that a caller may take it by that name.
#define KORVO_RETURN_CAPABILITY(lock) KORVO_THREAD_ATTRIBUTE(lock_returned(lock))
// The function is not analysed; its comment says why it needs no lock.
#define KORVO_NO_THREAD_SAFETY_ANALYSIS KORVO_THREAD_ATTRIBUTE(no_thread_safety_analysis)
