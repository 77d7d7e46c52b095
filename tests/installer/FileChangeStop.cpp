/*
 * Holds a piece of work at the system calls that may change files, and kills it before a chosen
 * one. A forked child asks to be traced, stops itself, then installs a seccomp filter built from
 * the call table, so the calls listed there stop for the parent. The parent's wait loop hands each
 * such stop to the counter, which reads the call's arguments from the stopped process, works out
 * whether it changes something below the root, and records it in the run's result. The order
 * matters: the trace options must be set before the child installs its filter. On processors other
 * than x86-64, stubs report that none of this can be done.
 */
#include "FileChangeStop.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>

#if defined(__x86_64__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
// Left undefined on other processors, where the #if below takes it as 0 and the stubs at the end
// are compiled.
#define RB_FILE_CHANGE_STOP 1
#endif

#if RB_FILE_CHANGE_STOP

namespace
{

// How a call names what it changes.
enum class EChangeCall {
    // The positions in these comments index the args array in ChangeCounter::Allow, counted from
    // 0.
    kOpen,      // path at 0, flags at 1
    kCreat,     // path at 0
    kOpenAt,    // dirfd 0, path 1, flags 2
    kOpenAt2,   // dirfd 0, path 1, struct open_how at 2
    kWriteFd,   // fd at 0: its bytes
    kFdOut2,    // fd at 2 receives bytes (copy_file_range, splice)
    kFd,        // fd at 0: its size, mode, owner, times or attributes
    kPath,      // path at 0
    kPathAt,    // dirfd 0, path 1
    kTimesAt,   // dirfd 0, path 1 (none: the fd itself)
    kMkdir,     // path at 0, made
    kMkdirAt,   // dirfd 0, path 1, made
    kMakeAt,    // dirfd 0, path 1 (mknodat), made
    kRemove,    // path at 0 (unlink, rmdir)
    kRemoveAt,  // dirfd 0, path 1
    kRename,    // old 0, new 1
    kRenameAt,  // dirfd 0, old 1, dirfd 2, new 3
    kLink,      // new at 1
    kLinkAt,    // dirfd 2, new 3
    kSymlinkAt, // dirfd 1, new 2
};

// The filter and ChangeCounter::Allow both match on number. The name is the word put before the
// path in a recorded change, except where Allow builds its own word, as for opens, writes,
// unlinkat and renames.
struct ChangeCall {
    long number;
    const char* name;
    EChangeCall kind;
};

// This one table feeds both the filter and the counter, so a call missing here runs without a stop
// and is not counted. A new entry needs a kind whose argument positions fit the call. The #ifdefs
// cover kernel headers that do not know the newer numbers.
const ChangeCall kChangeCalls[] = {
    {SYS_open, "create", EChangeCall::kOpen},
    {SYS_creat, "create", EChangeCall::kCreat},
    {SYS_openat, "create", EChangeCall::kOpenAt},
#ifdef SYS_openat2
    {SYS_openat2, "create", EChangeCall::kOpenAt2},
#endif
    {SYS_write, "write", EChangeCall::kWriteFd},
    {SYS_pwrite64, "write", EChangeCall::kWriteFd},
    {SYS_writev, "write", EChangeCall::kWriteFd},
    {SYS_pwritev, "write", EChangeCall::kWriteFd},
#ifdef SYS_pwritev2
    {SYS_pwritev2, "write", EChangeCall::kWriteFd},
#endif
    {SYS_sendfile, "write", EChangeCall::kWriteFd},
    {SYS_copy_file_range, "write", EChangeCall::kFdOut2},
    {SYS_splice, "write", EChangeCall::kFdOut2},
    {SYS_ftruncate, "truncate", EChangeCall::kFd},
    {SYS_fallocate, "allocate", EChangeCall::kFd},
    {SYS_fchmod, "chmod", EChangeCall::kFd},
    {SYS_fchown, "chown", EChangeCall::kFd},
    {SYS_fsetxattr, "setxattr", EChangeCall::kFd},
    {SYS_fremovexattr, "removexattr", EChangeCall::kFd},
    {SYS_truncate, "truncate", EChangeCall::kPath},
    {SYS_chmod, "chmod", EChangeCall::kPath},
    {SYS_chown, "chown", EChangeCall::kPath},
    {SYS_lchown, "chown", EChangeCall::kPath},
    {SYS_utime, "touch", EChangeCall::kPath},
    {SYS_utimes, "touch", EChangeCall::kPath},
    {SYS_setxattr, "setxattr", EChangeCall::kPath},
    {SYS_lsetxattr, "setxattr", EChangeCall::kPath},
    {SYS_removexattr, "removexattr", EChangeCall::kPath},
    {SYS_lremovexattr, "removexattr", EChangeCall::kPath},
    {SYS_fchmodat, "chmod", EChangeCall::kPathAt},
#ifdef SYS_fchmodat2
    {SYS_fchmodat2, "chmod", EChangeCall::kPathAt},
#endif
    {SYS_fchownat, "chown", EChangeCall::kPathAt},
    {SYS_futimesat, "touch", EChangeCall::kPathAt},
    {SYS_utimensat, "touch", EChangeCall::kTimesAt},
    {SYS_mkdir, "mkdir", EChangeCall::kMkdir},
    {SYS_mknod, "mknod", EChangeCall::kMkdir},
    {SYS_mkdirat, "mkdir", EChangeCall::kMkdirAt},
    {SYS_mknodat, "mknod", EChangeCall::kMakeAt},
    {SYS_unlink, "remove", EChangeCall::kRemove},
    {SYS_rmdir, "rmdir", EChangeCall::kRemove},
    {SYS_unlinkat, "remove", EChangeCall::kRemoveAt},
    {SYS_rename, "rename", EChangeCall::kRename},
    {SYS_renameat, "rename", EChangeCall::kRenameAt},
#ifdef SYS_renameat2
    {SYS_renameat2, "rename", EChangeCall::kRenameAt},
#endif
    {SYS_link, "link", EChangeCall::kLink},
    {SYS_symlink, "symlink", EChangeCall::kLink},
    {SYS_linkat, "link", EChangeCall::kLinkAt},
    {SYS_symlinkat, "symlink", EChangeCall::kSymlinkAt},
};

// O_RDONLY is 0, so a plain read-only open has none of these bits: O_RDONLY | O_CLOEXEC masks to 0
// and runs freely, while O_RDONLY | O_CREAT does not and stops.
constexpr unsigned kWritingOpen = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;

// The filter: the calls above stop for the tracer (opens only when they may write); any
// other call runs.
std::vector<sock_filter> ChangeFilter()
{
    std::vector<sock_filter> code;
    auto statement = [&](uint16_t op, uint32_t k) { code.push_back(BPF_STMT(op, k)); };
    // The two last arguments count the instructions to skip after this one, when the comparison
    // holds and when it does not. Adding or removing an instruction below means adjusting them.
    auto jump = [&](uint16_t op, uint32_t k, uint8_t yes, uint8_t no) {
        code.push_back(BPF_JUMP(op, k, yes, no));
    };
    // A call number means a different call on another architecture, so the architecture is
    // compared before the number is loaded. On a match the jump skips the one return that lets the
    // call run.
    statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
    jump(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0);
    statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    // The number stays in the accumulator through the comparisons that fail, so it is loaded once
    // for the whole table.
    statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    for (const ChangeCall& call : kChangeCalls) {
        // The argument index of the open flags, or -1 for calls that stop whatever their
        // arguments. openat2 is among the latter: its flags lie in a struct behind a pointer,
        // which a filter cannot follow, so Allow reads them.
        const int flags = call.kind == EChangeCall::kOpen ? 1 : call.kind == EChangeCall::kOpenAt ? 2 : -1;
        if (flags < 0) {
            jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call.number), 0, 1);
            statement(BPF_RET | BPF_K, SECCOMP_RET_TRACE);
            continue;
        }
        // The flags' low word: the accumulator changes, but both ways out return.
        jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call.number), 0, 5);
        // Each argument takes 8 bytes and x86-64 stores the low word first, so open's flags are
        // read at args + 8 and openat's at args + 16. When the number does not match, the jump
        // above skips the five instructions from here to the second return.
        statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 8 * flags);
        statement(BPF_ALU | BPF_AND | BPF_K, kWritingOpen);
        // No writing bit left: fall through to the return that allows. Otherwise skip it and stop
        // for the tracer.
        jump(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1);
        statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
        statement(BPF_RET | BPF_K, SECCOMP_RET_TRACE);
    }
    statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    return code;
}

std::string ReadLink(const std::string& path)
{
    char buffer[4096];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    // readlink writes no terminating NUL, so the length has to come from its result. A link that
    // cannot be read gives an empty string, which the callers take as no path.
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// A NUL-terminated string of the stopped process, read a page at most at a time so that no
// read runs into memory it does not have.
std::string ReadTraceeString(pid_t pid, uint64_t address)
{
    std::string text;
    if (address == 0)
        return text;
    constexpr uint64_t kPage = 4096;
    // The limit is tested before each read, so the text can pass 8192 by less than a page. A
    // failed read ends it with what was read so far.
    while (text.size() < 8192) {
        char buffer[kPage];
        // Reads up to the next page boundary: at address 0x1ff0 that is 4096 - 0xff0 = 16 bytes,
        // and the next round begins at 0x2000 with a whole page.
        const uint64_t length = kPage - address % kPage;
        iovec local{buffer, static_cast<size_t>(length)};
        iovec remote{reinterpret_cast<void*>(address), static_cast<size_t>(length)};
        const ssize_t n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
        if (n <= 0)
            break;
        const size_t end = strnlen(buffer, static_cast<size_t>(n));
        text.append(buffer, end);
        // An end short of n means the NUL was in this piece; otherwise the string goes on in the
        // next page.
        if (end < static_cast<size_t>(n))
            break;
        address += static_cast<uint64_t>(n);
    }
    return text;
}

std::string ProcEntry(pid_t pid, const std::string& what)
{
    return "/proc/" + std::to_string(pid) + "/" + what;
}

// The kernel's link gives the file's resolved path. For a pipe or a socket it reads like
// "pipe:[123]", which priInside turns down.
std::string FdPath(pid_t pid, uint64_t fd)
{
    return ReadLink(ProcEntry(pid, "fd/" + std::to_string(static_cast<int>(fd))));
}

// Joins the text only: ".." and symbolic links stay as the caller wrote them. An empty result
// means that the string or its base folder could not be read, or that the path was empty.
std::string PathAt(pid_t pid, uint64_t dirFd, uint64_t address)
{
    const std::string path = ReadTraceeString(pid, address);
    if (path.empty() || path[0] == '/')
        return path;
    // A dirfd is an int in a 64-bit register, whose upper half may be zero. Narrowed, both
    // 0xffffff9c and its sign-extended form become -100, AT_FDCWD.
    const int fd = static_cast<int>(dirFd);
    const std::string base = fd == AT_FDCWD ? ReadLink(ProcEntry(pid, "cwd")) : FdPath(pid, dirFd);
    return base.empty() ? std::string() : base + "/" + path;
}

// Uses lstat, so a symbolic link counts as an entry even when its target is gone. Allow asks while
// the call is held, so the answer is the state before the change.
bool EntryExists(const std::string& path, struct stat* st = nullptr)
{
    struct stat local;
    return lstat(path.c_str(), st ? st : &local) == 0;
}

// Follows the process of the work and counts the changes below the root.
class ChangeCounter
{
public:
    ChangeCounter(const std::string& root, int stopAt, FileChangeRun& run)
        : m_root(root), m_stopAt(stopAt), m_run(run)
    {
    }

    // True when the call stopped at is to run; false when the work is to be stopped before it.
    bool Allow(pid_t pid);

private:
    // The slash keeps siblings out: with the root /tmp/h, /tmp/h/a is inside and /tmp/home is not.
    // The comparison is textual, so the root must be absolute, without a trailing slash, and
    // spelled as the kernel resolves it, or paths from FdPath will not match.
    bool priInside(const std::string& path) const
    {
        return !path.empty() && (path == m_root || path.compare(0, m_root.size() + 1, m_root + "/") == 0);
    }
    // With the root /tmp/h (6 characters), /tmp/h/a/b is cut at 7 and gives a/b; the root itself
    // gives ".".
    std::string priShown(const std::string& path) const
    {
        return path.size() > m_root.size() ? path.substr(m_root.size() + 1) : std::string(".");
    }
    bool priCount(const std::string& what);

    std::string m_root;
    // Counted from 1; at 0 or below priCount never stops the work.
    int m_stopAt;
    // The caller's result, filled in as the calls come; it must outlive the counter.
    FileChangeRun& m_run;
    // Files written since they were made or truncated: their further writes are no new change.
    std::set<std::string> m_written;
};

// With m_stopAt 3 and two changes recorded, 2 + 1 equals 3: the third is put in stoppedBefore and
// not in changes, which then holds exactly the changes that were let through.
bool ChangeCounter::priCount(const std::string& what)
{
    if (m_stopAt > 0 && static_cast<int>(m_run.changes.size()) + 1 == m_stopAt) {
        m_run.stopped = true;
        m_run.stoppedBefore = what;
        return false;
    }
    m_run.changes.push_back(what);
    return true;
}

// Judges the call from the registers and memory of the stopped process and from the files as they
// are before it runs. Calls that are outside the root, or that are found to change nothing, return
// true without being recorded.
bool ChangeCounter::Allow(pid_t pid)
{
    user_regs_struct regs;
    // Registers that cannot be read, as when the process was killed meanwhile, leave nothing to
    // judge.
    if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0)
        return true;
    // The order of the system call convention: the fourth argument is in r10, since the syscall
    // instruction itself overwrites rcx.
    const uint64_t args[6] = {regs.rdi, regs.rsi, regs.rdx, regs.r10, regs.r8, regs.r9};
    const ChangeCall* call = nullptr;
    for (const ChangeCall& candidate : kChangeCalls) {
        // orig_rax keeps the call's number; rax is where the result goes.
        if (candidate.number == static_cast<long>(regs.orig_rax))
            call = &candidate;
    }
    if (!call)
        return true;
    const std::string name = call->name;
    auto one = [&](const std::string& path, bool changes) {
        if (!priInside(path) || !changes)
            return true;
        return priCount(name + " " + priShown(path));
    };
    switch (call->kind) {
    case EChangeCall::kOpen:
    case EChangeCall::kCreat:
    case EChangeCall::kOpenAt:
    case EChangeCall::kOpenAt2: {
        std::string path;
        // These are creat's fixed meaning, since it has no flags argument. They also stand for an
        // openat2 whose struct cannot be read whole.
        uint64_t flags = O_CREAT | O_WRONLY | O_TRUNC;
        if (call->kind == EChangeCall::kOpen) {
            path = PathAt(pid, static_cast<uint64_t>(AT_FDCWD), args[0]);
            flags = args[1];
        } else if (call->kind == EChangeCall::kCreat) {
            path = PathAt(pid, static_cast<uint64_t>(AT_FDCWD), args[0]);
        } else {
            path = PathAt(pid, args[0], args[1]);
            if (call->kind == EChangeCall::kOpenAt) {
                flags = args[2];
            } else {
                open_how how{};
                iovec local{&how, sizeof how};
                iovec remote{reinterpret_cast<void*>(args[2]), sizeof how};
                if (process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(sizeof how))
                    flags = how.flags;
            }
        }
        struct stat st;
        const bool exists = EntryExists(path, &st);
        const bool creates = (flags & O_CREAT) && !exists;
        // Emptying a file that is empty already changes nothing. The test of exists comes before
        // those of st, which is filled only when lstat succeeded.
        const bool truncates = (flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY && exists &&
                               S_ISREG(st.st_mode) && st.st_size > 0;
        if (!priInside(path) || !(creates || truncates))
            return true;
        // A file made anew or emptied has its next write counted again: create, write, write gives
        // "create f" and "write f", and reopening it with O_TRUNC adds "truncate f" and another
        // "write f".
        m_written.erase(path);
        return priCount(std::string(creates ? "create " : "truncate ") + priShown(path));
    }
    case EChangeCall::kWriteFd:
    case EChangeCall::kFdOut2: {
        // sendfile names its output first and so goes with the plain writes; copy_file_range and
        // splice name theirs third.
        const std::string path = FdPath(pid, args[call->kind == EChangeCall::kWriteFd ? 0 : 2]);
        if (!priInside(path) || m_written.count(path))
            return true;
        m_written.insert(path);
        return priCount("write " + priShown(path));
    }
    case EChangeCall::kFd:
        // Counted without looking at the present state, so a chmod to the mode the file has
        // already is a change too.
        return one(FdPath(pid, args[0]), true);
    case EChangeCall::kPath:
        return one(PathAt(pid, static_cast<uint64_t>(AT_FDCWD), args[0]), true);
    case EChangeCall::kPathAt:
        return one(PathAt(pid, args[0], args[1]), true);
    case EChangeCall::kTimesAt:
        // utimensat without a path sets the times of the descriptor itself, which is how futimens
        // works.
        return one(args[1] ? PathAt(pid, args[0], args[1]) : FdPath(pid, args[0]), true);
    case EChangeCall::kMkdir: {
        const std::string path = PathAt(pid, static_cast<uint64_t>(AT_FDCWD), args[0]);
        // Where the name exists already the call fails and makes nothing, so it is not counted;
        // the same holds for the other calls below that make an entry.
        return one(path, !EntryExists(path));
    }
    case EChangeCall::kMkdirAt:
    case EChangeCall::kMakeAt: {
        const std::string path = PathAt(pid, args[0], args[1]);
        return one(path, !EntryExists(path));
    }
    case EChangeCall::kRemove: {
        const std::string path = PathAt(pid, static_cast<uint64_t>(AT_FDCWD), args[0]);
        // Forgets the name, so that a file made later under it has its first write counted.
        m_written.erase(path);
        return one(path, EntryExists(path));
    }
    case EChangeCall::kRemoveAt: {
        const std::string path = PathAt(pid, args[0], args[1]);
        m_written.erase(path);
        if (!priInside(path) || !EntryExists(path))
            return true;
        // unlinkat serves both removals, told apart by a flag, so the table's one name would not
        // do.
        return priCount(std::string((args[2] & AT_REMOVEDIR) ? "rmdir " : "remove ") + priShown(path));
    }
    case EChangeCall::kRename:
    case EChangeCall::kRenameAt: {
        const bool at = call->kind == EChangeCall::kRenameAt;
        const std::string from =
            at ? PathAt(pid, args[0], args[1]) : PathAt(pid, static_cast<uint64_t>(AT_FDCWD), args[0]);
        const std::string to =
            at ? PathAt(pid, args[2], args[3]) : PathAt(pid, static_cast<uint64_t>(AT_FDCWD), args[1]);
        // Both names now stand for something else. A file still being written after its rename
        // shows up under the new name, and its next write there counts.
        m_written.erase(from);
        m_written.erase(to);
        // Either side being inside is enough, since a move in or out changes the folder too.
        // Without a source the call fails and changes nothing.
        if (!(priInside(from) || priInside(to)) || !EntryExists(from))
            return true;
        return priCount("rename " + priShown(from) + " " + priShown(to));
    }
    case EChangeCall::kLink: {
        const std::string path = PathAt(pid, static_cast<uint64_t>(AT_FDCWD), args[1]);
        return one(path, !EntryExists(path));
    }
    case EChangeCall::kLinkAt: {
        const std::string path = PathAt(pid, args[2], args[3]);
        return one(path, !EntryExists(path));
    }
    case EChangeCall::kSymlinkAt: {
        const std::string path = PathAt(pid, args[1], args[2]);
        return one(path, !EntryExists(path));
    }
    }
    return true;
}

} // namespace

bool CanStopFileChanges(std::string& why)
{
    // A child that asks to be traced and reports whether it could.
    const pid_t child = fork();
    if (child == 0) {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(1);
        // Gives the parent a stop to see, which it ends without passing on the signal; the child
        // then exits with 0.
        raise(SIGSTOP);
        _exit(0);
    }
    if (child < 0) {
        why = std::string("fork: ") + strerror(errno);
        return false;
    }
    int status = 0;
    waitpid(child, &status, __WALL);
    if (WIFSTOPPED(status))
        ptrace(PTRACE_CONT, child, nullptr, nullptr);
    // If tracing was refused, the first wait has already collected the child's exit with 1. This
    // wait then fails and leaves status alone, so the test below still sees that exit.
    waitpid(child, &status, __WALL);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = "this system does not let a process trace its children";
        return false;
    }
    return true;
}

// The log must lie outside the root, or writing it would count as a change. The wait loop collects
// any child of the calling process, so the caller should have no others running meanwhile.
FileChangeRun RunStoppingBeforeChange(const std::string& root, int stopAt, const std::string& log,
                                      const std::function<int()>& work)
{
    FileChangeRun run;
    const std::vector<sock_filter> code = ChangeFilter();
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
            close(out);
        }
        // 120 ends the child before its stop, which the parent reports as a failure. 121 below
        // comes once tracing has begun and so appears as the run's exit code.
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(120);
        // Waits here until the parent has set its options: a call the filter sends to a tracer
        // that did not ask for such stops fails with ENOSYS instead of running.
        raise(SIGSTOP);
        sock_fprog program{static_cast<unsigned short>(code.size()), const_cast<sock_filter*>(code.data())};
        // Without privileges a filter is accepted only after no_new_privs is set. Both carry over
        // to forked processes and across exec, which is how the programs the work starts are held
        // too.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            _exit(121);
        const int result = work();
        // _exit does not flush stdio, so output still in its buffers would be missing from the
        // log.
        fflush(nullptr);
        _exit(result);
    }
    if (child < 0) {
        run.failure = std::string("fork: ") + strerror(errno);
        return run;
    }
    int status = 0;
    if (waitpid(child, &status, __WALL) != child || !WIFSTOPPED(status)) {
        run.failure = "the child did not stop to be traced";
        return run;
    }
    // TRACESECCOMP turns the filter's verdict into a stop, the fork, vfork and clone options
    // attach new processes and threads by themselves, and TRACEEXEC replaces the plain SIGTRAP
    // after an exec. EXITKILL ends the work if the test itself dies.
    const long options = PTRACE_O_TRACESECCOMP | PTRACE_O_TRACECLONE | PTRACE_O_TRACEFORK |
                         PTRACE_O_TRACEVFORK | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
    if (ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(options)) != 0) {
        run.failure = std::string("PTRACE_SETOPTIONS: ") + strerror(errno);
        kill(child, SIGKILL);
        waitpid(child, &status, __WALL);
        return run;
    }
    ChangeCounter counter(root, stopAt, run);
    // Every process and thread of the work, and whether it has yet to take its first stop.
    std::map<pid_t, bool> live = {{child, false}};
    bool killing = false;
    // Only sends the signals. The loop goes on until each process has been collected, so none
    // still runs when the result is returned.
    auto killAll = [&] {
        killing = true;
        for (const auto& [pid, fresh] : live)
            kill(pid, SIGKILL);
    };
    // Continues without a signal, which drops the SIGSTOP the child raised.
    ptrace(PTRACE_CONT, child, nullptr, nullptr);
    while (!live.empty()) {
        const pid_t pid = waitpid(-1, &status, __WALL);
        if (pid < 0) {
            if (errno == EINTR)
                continue;
            if (run.failure.empty())
                run.failure = std::string("waitpid: ") + strerror(errno);
            break;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            // The loop ends when the map is empty, so a program still running after the first
            // child has ended is followed to its own end.
            live.erase(pid);
            if (pid == child)
                run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            continue;
        }
        if (!WIFSTOPPED(status))
            continue;
        auto known = live.find(pid);
        // A new process's first stop can arrive before its parent's fork event; it is entered here
        // as fresh, and the emplace in the fork event then leaves the entry as it is.
        if (known == live.end())
            known = live.emplace(pid, true).first;
        if (killing) {
            // Catches a process that was born while the others were being killed.
            kill(pid, SIGKILL);
            continue;
        }
        // The bits above 16 hold the ptrace event, 0 for an ordinary signal. For an event the stop
        // signal is SIGTRAP, which must not reach the work, so deliver stays 0.
        const int event = status >> 16;
        const int signal = WSTOPSIG(status);
        int deliver = 0;
        if (event == PTRACE_EVENT_SECCOMP) {
            // The process is not continued after a refusal, so the held call never runs.
            if (!counter.Allow(pid)) {
                killAll();
                continue;
            }
        } else if (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK || event == PTRACE_EVENT_CLONE) {
            unsigned long born = 0;
            if (ptrace(PTRACE_GETEVENTMSG, pid, nullptr, &born) == 0)
                live.emplace(static_cast<pid_t>(born), true);
        } else if (event == 0) {
            // A process or thread begins traced with a stop of its own, which is no signal of the work.
            if (known->second && signal == SIGSTOP)
                known->second = false;
            else
                deliver = signal;
        }
        known->second = false;
        // Lets the held call run, or passes on a signal that was meant for the work, such as
        // SIGCHLD.
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
    }
    return run;
}

#else

// Answering false lets a test skip itself with this reason.
bool CanStopFileChanges(std::string& why)
{
    why = "the tracer knows the system calls of x86-64 only";
    return false;
}

// The work is not run. The failure text sets this apart from a run that made no changes.
FileChangeRun RunStoppingBeforeChange(const std::string&, int, const std::string&,
                                      const std::function<int()>&)
{
    FileChangeRun run;
    run.failure = "not built for this processor";
    return run;
}

#endif
