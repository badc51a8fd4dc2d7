// What the ending signals say on standard error.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "common/signals.h"

namespace {

std::string said(int sig)
{
    testing::internal::CaptureStderr();
    say_ending_signal(sig);
    return testing::internal::GetCapturedStderr();
}

TEST(SignalNames, EveryEndingSignalSaysItsName)
{
    struct Named {
        int sig;
        std::string message;
    };
#define ENDED_BY(sig) {sig, "\nError: ended by signal " #sig "\n"}
    const Named named[] = {
        {SIGINT, "\nError: interrupted (SIGINT)\n"},
        {SIGTERM, "\nError: terminated (SIGTERM)\n"},
        {SIGHUP, "\nError: hung up (SIGHUP)\n"},
        ENDED_BY(SIGQUIT), ENDED_BY(SIGALRM), ENDED_BY(SIGUSR1),  ENDED_BY(SIGUSR2),
        ENDED_BY(SIGPOLL), ENDED_BY(SIGPROF), ENDED_BY(SIGVTALRM), ENDED_BY(SIGXCPU),
        ENDED_BY(SIGXFSZ), ENDED_BY(SIGSTKFLT), ENDED_BY(SIGPWR), ENDED_BY(SIGILL),
        ENDED_BY(SIGTRAP), ENDED_BY(SIGABRT), ENDED_BY(SIGBUS),   ENDED_BY(SIGFPE),
        ENDED_BY(SIGSEGV), ENDED_BY(SIGSYS),
        // Their other names are the same signals.
        {SIGIO, "\nError: ended by signal SIGPOLL\n"},
        {SIGIOT, "\nError: ended by signal SIGABRT\n"},
    };
#undef ENDED_BY
    for (const Named &n : named)
        EXPECT_EQ(said(n.sig), n.message) << n.sig;
}

// The real-time signals by their distance from SIGRTMIN, known only at run
// time, in one digit or two.
TEST(SignalNames, RealTimeSignalsCountFromSigrtmin)
{
    EXPECT_EQ(said(SIGRTMIN), "\nError: ended by signal SIGRTMIN\n");
    for (int n : {1, 5, 9, 10, 11, SIGRTMAX - SIGRTMIN})
        EXPECT_EQ(said(SIGRTMIN + n), "\nError: ended by signal SIGRTMIN+" + std::to_string(n) + "\n")
            << n;
}

// A signal outside the set is caught by no run; should one ever be handed
// over, the message still ends its line.
TEST(SignalNames, ASignalOutsideTheSetHasNoName)
{
    for (int sig : {0, SIGKILL, SIGCHLD, SIGWINCH, SIGRTMIN - 1})
        EXPECT_EQ(said(sig), "\nError: ended by signal \n") << sig;
}

} // namespace
