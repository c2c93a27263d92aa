#include <pthread.h>
#include <unistd.h>

#include <cstdlib>

// Linked into the test programs that are listed as starting no threads (tests/ThreadlessPrograms.cmake),
// outside the sanitizer builds. ThreadSanitizer leaves those programs out, so a test that starts a
// thread in one of them would go unchecked: the program ends here instead, saying why. The
// executable's definition takes the place of the C library's for every caller, std::thread too.
extern "C" int pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) noexcept {
    static constexpr char kReason[] =
        "This test program is listed as one that starts no threads, so ThreadSanitizer does not run it; "
        "a test started a thread. Take the program off tests/ThreadlessPrograms.cmake.\n";
    (void)!write(STDERR_FILENO, kReason, sizeof kReason - 1);
    std::abort();
}
