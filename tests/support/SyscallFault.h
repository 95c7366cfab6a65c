#pragma once

// Faults the kernel injects: a call runs in a child process in which some system calls fail
// with a chosen error (a seccomp filter) or files cannot grow past a size, so a test can show
// what code does when, for example, fsync reports an I/O error or the disk fills up.

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace bvtest {

namespace detail {

inline bool failSyscalls(const std::vector<long>& numbers, int error)
{
    std::vector<sock_filter> program;
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    for (long number : numbers) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(number), 0, 1));
        program.push_back(
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<__u32>(error) & SECCOMP_RET_DATA)));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter { static_cast<unsigned short>(program.size()), program.data() };
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
        && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

} // namespace detail

// Runs body in a forked child once prepare succeeded there, and returns what it returned;
// nothing when prepare failed or the child did not finish. The child ends with _exit: it runs
// no destructors of statics (no log footer), so keep the body to plain calls on the calling
// thread.
inline std::optional<int> runInPreparedChild(const std::function<bool()>& prepare, const std::function<int()>& body)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        int answer[2] = { 0, 0 };
        if (prepare()) {
            answer[0] = 1;
            answer[1] = body();
        }
        const ssize_t written = ::write(channel[1], answer, sizeof answer);
        ::_exit(written == static_cast<ssize_t>(sizeof answer) ? 0 : 1);
    }
    ::close(channel[1]);
    int answer[2] = { 0, 0 };
    const bool read = child > 0 && ::read(channel[0], answer, sizeof answer) == static_cast<ssize_t>(sizeof answer);
    ::close(channel[0]);
    int status = 0;
    if (child > 0)
        ::waitpid(child, &status, 0);
    if (!read || answer[0] != 1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return answer[1];
}

// The same in a child in which the system calls fail with error.
inline std::optional<int> runWithFailingSyscalls(const std::vector<long>& numbers, int error,
                                                 const std::function<int()>& body)
{
    return runInPreparedChild([&] { return detail::failSyscalls(numbers, error); }, body);
}

// The same in a child whose files cannot grow past bytes: a write beyond fails with EFBIG
// (the signal it would raise is ignored).
inline std::optional<int> runWithFileSizeLimit(rlim_t bytes, const std::function<int()>& body)
{
    return runInPreparedChild(
        [bytes] {
            const rlimit limit { bytes, bytes };
            return ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
        },
        body);
}

} // namespace bvtest
