// Counts the system calls a piece of code makes, as the kernel sees them. The code runs in a
// forked child under a seccomp filter that traps every system call except the few the
// counting itself needs (exit, exit_group, rt_sigreturn); the trap handler counts each one
// and the child reports the count in its exit status. Nothing reaches the kernel unseen: not
// through the platform seam, not through libc, not through a stray printf. A deliberate
// getppid before the code runs shows that the trap really counts.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>

class SyscallCounter {
  public:
    // Codes in the child's exit status beside a count.
    static constexpr int kManyCalls = 250;    // 250 or more
    static constexpr int kProbeBroken = 254;  // the trap did not count the control call
    static constexpr int kNoFilter = 253;     // the filter could not be installed

    // Number of system calls `body` made (up to kManyCalls), or a negative value when the
    // count could not be taken (-kProbeBroken, -kNoFilter, or -1 when the child died).
    // Prepare everything `body` touches before: the child may not allocate fresh pages.
    static int count(const std::function<void()>& body) {
        pid_t child = fork();
        if (child < 0) {
            return -1;
        }
        if (child == 0) {
            runChild(body);
        }
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
            return -1;
        }
        int code = WEXITSTATUS(status);
        return code == kProbeBroken || code == kNoFilter ? -code : code;
    }

  private:
    static std::atomic<int>& trapped() {
        static std::atomic<int> count{0};
        return count;
    }

    static void onTrap(int, siginfo_t*, void*) {
        trapped().fetch_add(1, std::memory_order_relaxed);
    }

    [[noreturn]] static void runChild(const std::function<void()>& body) {
        struct sigaction action = {};
        action.sa_sigaction = onTrap;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        if (sigaction(SIGSYS, &action, nullptr) != 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0)) {
            _exit(kNoFilter);
        }
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit_group, 3, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit, 2, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigreturn, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                              filter};
        if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0) {
            _exit(kNoFilter);
        }
        syscall(SYS_getppid);
        if (trapped().exchange(0) != 1) {
            _exit(kProbeBroken);
        }
        body();
        int calls = trapped().load();
        _exit(calls >= kManyCalls ? kManyCalls : calls);
    }

#if defined(__x86_64__)
    static constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    static constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__)
    static constexpr unsigned kArch = AUDIT_ARCH_ARM;
#else
#error "no seccomp architecture code for this target"
#endif
};
