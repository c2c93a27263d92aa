/*
 * Checks that starting a std::thread ends the program with the guard's message on standard error.
 */
#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(ThreadlessGuard, AThreadStartedInAProgramListedAsThreadlessEndsItAndSaysWhy) {
#ifndef QUAVERMINT_THREADLESS_GUARD
    GTEST_SKIP() << "the guard is linked outside the sanitizer builds only";
#else
    EXPECT_DEATH(std::thread([] {}).join(), "listed as one that starts no threads");
#endif
}

} // namespace
