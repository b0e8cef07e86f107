/*
 * Two independent, process-wide limits held by the kernel: a seccomp filter over system calls and
 * a resource limit on address space.
 */
#include "tools/model/ModelChildGuards.hpp"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>

namespace zolvat {

// The two numbers ending each BPF_JUMP are how many instructions to skip on a match and on a
// mismatch, so adding a line means recounting them: SYS_socket skips 1, to the EACCES return.
bool forbidSockets() {
    // socket(2) and socketpair(2) answer EACCES; every other call passes.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socketpair, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // Must come first: without it the kernel refuses a filter from an unprivileged process.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

void limitAddressSpace(std::uint64_t bytes) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    (void)bytes;
    return;
#endif
#endif
    // Soft and hard limit are equal, so an unprivileged process cannot raise it again.
    rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_AS, &limit);
}

}  // namespace zolvat
