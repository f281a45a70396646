// Crash capture: fault handlers in front of the engine's crash reporter. A fault of the
// renderer's own code, of code it called, or of the driver becomes a crash report folder
// (report.txt and our own dump, crash.dmp) written by a writer thread that was started at
// set-up and is woken through a pipe; any other fault is only noted in the session record.
// The handlers never end a fault themselves: the engine's reporter always runs afterwards.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "renderer/report/r_report.h"
#include "renderer/r_local.h"
#include "shared/fault_codes.h"

namespace {

// The index of a signal here is its slot: previous[i] keeps the action that was in place for
// capture_signals[i], and SlotOf turns a signal number back into that index.
constexpr int capture_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr int signal_count = sizeof capture_signals / sizeof capture_signals[0];
constexpr size_t dump_stack_bytes = 64 * 1024;
// The faulting thread waits 20 seconds for the writer, then 60 more only if writer_writing shows
// that a report has been begun, so the two waits add up to 80 seconds.
constexpr int writer_wait_ms = 20000;
constexpr int writer_extra_ms = 60000;

struct sigaction previous[signal_count];
// Set by InstallInFront and cleared by Rep_DisarmCrashCapture; while it is false
// Rep_CheckCrashCapture leaves the signal actions alone.
bool armed;

// Goes to 1 with the first renderer fault and stays there until Rep_ResetCrashFlags, so later
// faults skip the classification and go straight on to the handler behind ours.
std::atomic<int> crash_under_way;
// Means that a report has been begun, not that one is in progress: Rep_WriteCrash sets it and does
// not clear it when it is done.
std::atomic<int> writer_writing;
// Id of the thread that is classifying a fault, or 0. A fault raised by that same thread meanwhile
// is passed on instead of being classified again.
std::atomic<long> inside_thread;

// Orders go to the writer through wake_pipe, 'c' for a crash and 'q' to quit; its 'd' comes back
// through done_pipe. An end that is not open is -1.
int wake_pipe[2] = {-1, -1};
int done_pipe[2] = {-1, -1};
pthread_t writer;
// True only while the thread exists and both pipes are open; when it is false the faulting thread
// writes the report itself.
bool writer_running;

// Copies of the fault, written before the writer is woken and only read after.
struct {
    int signal;
    unsigned code;
    siginfo_t info;
    ucontext_t context;
    long thread;
    // Upper bound for stack scans as given by Rep_StackEnd. For a thread other than the render
    // thread it is an estimate, so readers must also stop at the first unreadable address.
    uintptr_t stack_end;
    // The stack pointer at the fault, rounded down to a multiple of 8 so that scans read whole
    // words.
    uintptr_t sp;
} fault;

// Load range of the graphics driver. A size of 0 means that no driver is known and turns the
// driver test in the handler off.
uintptr_t driver_base, driver_size;

long ThreadId() { return static_cast<long>(syscall(SYS_gettid)); }

uintptr_t ProgramCounter(const ucontext_t& uc) { return static_cast<uintptr_t>(uc.uc_mcontext.gregs[REG_RIP]); }
uintptr_t StackPointer(const ucontext_t& uc) { return static_cast<uintptr_t>(uc.uc_mcontext.gregs[REG_RSP]); }

// Reads the TracerPid line of /proc/self/status with plain system calls and a stack buffer, since
// it runs inside the handler. "TracerPid: 0" gives false and "TracerPid: 4321" gives true; if the
// file cannot be read the answer is false and the capture goes ahead.
bool DebuggerAttached()
{
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[2048];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    const char* tracer = std::strstr(text, "TracerPid:");
    if (!tracer) return false;
    // Steps over the 10 characters of "TracerPid:" to reach the blanks in front of the number.
    tracer += 10;
    while (*tracer == ' ' || *tracer == '\t') tracer++;
    return *tracer && *tracer != '0';
}

// Decodes the x86 page-fault error code: bit 4 marks an instruction fetch and bit 1 a write. So
// 0x14 is an execution, 0x6 a write and 0x4 a read. The fetch bit is tested first because a fetch
// has the write bit clear and would otherwise be called a read.
const char* AccessKind(const ucontext_t& uc)
{
    const auto error = static_cast<unsigned long>(uc.uc_mcontext.gregs[REG_ERR]);
    if (error & 16) return "execution of";
    return error & 2 ? "write to" : "read of";
}

// Repeats after short writes and interrupted calls, and gives up silently on any other failure: a
// fault is being handled, so there is nobody to tell.
void WriteAll(int fd, const void* data, size_t length)
{
    const auto* at = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = write(fd, at, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += n;
        length -= static_cast<size_t>(n);
    }
}

// Lets the compiler check the arguments: the format is parameter 2 and its values begin at
// parameter 3.
void WriteLine(int fd, const char* format, ...) __attribute__((format(printf, 2, 3)));
void WriteLine(int fd, const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, so a line of 600 characters is
    // written as the 511 that fit the buffer.
    if (n > 0) WriteAll(fd, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
}

// Our own dump: the fault, every register, the modules by file name (folders left out), the
// faulting thread's stack bytes and the console ring.
void WriteDump(const char* folder)
{
    char path[REP_PATH + 80];
    std::snprintf(path, sizeof path, "%s/crash.dmp", folder);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    WriteAll(fd, "DVRDUMP 1\n[fault]\n", 18);
    WriteLine(fd, "signal=%d si_code=%d code=0x%08X address=0x%016lX thread=%ld\n", fault.signal, fault.info.si_code,
              fault.code, reinterpret_cast<unsigned long>(fault.info.si_addr), fault.thread);
    WriteAll(fd, "[registers]\n", 12);
    for (int i = 0; i < NGREG; i++)
        WriteLine(fd, "greg%d=0x%016llX\n", i, static_cast<unsigned long long>(fault.context.uc_mcontext.gregs[i]));
    WriteAll(fd, "[modules]\n", 10);
    // Each probe is a load address, so looking it up yields the name of its own module. A zero
    // probe, such as driver_base without a known driver, is skipped.
    for (uintptr_t probe : {rep_module_base, driver_base}) {
        char name[64];
        uintptr_t base = 0;
        if (probe && Rep_AddressName(probe, &base, name, sizeof name))
            WriteLine(fd, "%s base=0x%016lX\n", name, static_cast<unsigned long>(base));
    }
    WriteAll(fd, "[stack]\n", 8);
    const uintptr_t sp = fault.sp;
    // The comparison comes before the unsigned subtraction: an end at or below the stack pointer
    // gives 0 rather than a huge length.
    uintptr_t length = fault.stack_end > sp ? fault.stack_end - sp : 0;
    if (length > dump_stack_bytes) length = dump_stack_bytes;
    // Static, to keep 4 KB off the stack of a faulting thread. Sharing it is possible because
    // writer_writing lets a single thread into the report.
    static char copy[4096];
    uintptr_t readable = 0;
    // The first pass only measures how far the stack can be read, because the length has to stand
    // in front of the bytes. The second pass reads the same range again and writes it.
    while (readable < length) {
        const size_t piece = length - readable < sizeof copy ? static_cast<size_t>(length - readable) : sizeof copy;
        if (!Rep_SafeRead(sp + readable, copy, piece)) break;
        readable += piece;
    }
    WriteLine(fd, "base=0x%016lX length=%lu\n", static_cast<unsigned long>(sp), static_cast<unsigned long>(readable));
    for (uintptr_t done = 0; done < readable; done += sizeof copy) {
        const size_t piece = readable - done < sizeof copy ? static_cast<size_t>(readable - done) : sizeof copy;
        if (!Rep_SafeRead(sp + done, copy, piece)) break;
        WriteAll(fd, copy, piece);
    }
    WriteAll(fd, "\n[ring]\n", 8);
    const reportsession_t& r = *rep_session;
    // Unrolls the ring so that the oldest byte comes first. With a ring of 8 and a count of 10,
    // kept is 8, start is 2 and first is 6: bytes 2 to 7 are written, then bytes 0 and 1. Before
    // the ring is full, start is 0 and the second write is empty.
    const uint32_t kept = r.ring_count < REP_RING ? r.ring_count : REP_RING;
    const uint32_t start = (r.ring_count - kept) % REP_RING;
    const uint32_t first = kept < REP_RING - start ? kept : REP_RING - start;
    WriteAll(fd, r.ring + start, first);
    WriteAll(fd, r.ring, kept - first);
    WriteAll(fd, "\n[end]\n", 7);
    close(fd);
}

// Waits on its own stack for orders, so a report can still be made when the faulting thread has
// used its stack up. Any byte other than 'c', or a closed pipe, ends the thread;
// Rep_DisarmCrashCapture relies on this for its join.
void* CrashThread(void*)
{
    for (;;) {
        char order = 0;
        const ssize_t n = read(wake_pipe[0], &order, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || order != 'c') return nullptr;
        // The 0 says that this is not the faulting thread, so the dump is written even for a stack
        // overflow.
        Rep_WriteCrash(0);
        const char done = 'd';
        WriteAll(done_pipe[1], &done, 1);
    }
}

// True only when the writer's answer has been read. A timeout or a failed poll gives false; an
// interrupted poll starts again with the full time.
bool WaitForWriter(int milliseconds)
{
    pollfd wait{done_pipe[0], POLLIN, 0};
    for (;;) {
        const int n = poll(&wait, 1, milliseconds);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        char done;
        return read(done_pipe[0], &done, 1) == 1;
    }
}

int SlotOf(int signal_number)
{
    for (int i = 0; i < signal_count; i++)
        if (capture_signals[i] == signal_number) return i;
    return -1;
}

// Goes on to whatever handled the signal before: the engine's reporter, or the default end.
void ContinueSearch(int signal_number, siginfo_t* info, void* context)
{
    const int slot = SlotOf(signal_number);
    // The handler is installed for the captured signals only, so a slot is found for them; slot 0
    // just keeps the index within the array.
    const struct sigaction& next = previous[slot < 0 ? 0 : slot];
    // The flag decides which form the stored handler has: three arguments with SA_SIGINFO, one
    // without. It is called directly from our handler, so it runs under our signal mask and on our
    // stack.
    if ((next.sa_flags & SA_SIGINFO) && next.sa_sigaction) {
        next.sa_sigaction(signal_number, info, context);
        return;
    }
    // SIG_DFL and SIG_IGN are marker values and cannot be called. An ignored fault would run the
    // same instruction again without end, so both are treated as the default action.
    if (next.sa_handler != SIG_DFL && next.sa_handler != SIG_IGN) {
        next.sa_handler(signal_number);
        return;
    }
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal_number, &fallback, nullptr);   // the fault comes again and ends the process
}

// Counts each fault that is not taken for a renderer crash, but describes only the first
// REP_NOTED_EXCEPTIONS. Each description replaces the one before, so the record ends up with the
// last of those.
void NoteOtherFault(unsigned code, uintptr_t pc, uintptr_t sp, uintptr_t end)
{
    reportsession_t* r = rep_session;
    r->exception_count++;
    if (r->exception_count > REP_NOTED_EXCEPTIONS) return;
    const char* name = Rep_ExceptionName(code);
    char module[64];
    uintptr_t base = 0;
    if (Rep_AddressName(pc, &base, module, sizeof module))
        std::snprintf(r->last_exception, sizeof r->last_exception, "%08X %s at %s+0x%08lX, thread %ld", code,
                      name ? name : "", module, static_cast<unsigned long>(pc - base), ThreadId());
    else
        std::snprintf(r->last_exception, sizeof r->last_exception, "%08X %s at %08lX, thread %ld", code,
                      name ? name : "", static_cast<unsigned long>(pc), ThreadId());
    r->exception_stack[0] = '\0';
    // The scan needs a 4 KB page buffer of its own, so it is left out after a stack overflow.
    if (code != FAULT_STACK_OVERFLOW) Rep_StackText(pc, sp, end, r->exception_stack, sizeof r->exception_stack);
}

// Classifies the fault, has a report written or a note taken, and then passes the fault on. A
// thread that is being debugged, or a second fault during a crash, skips the first two steps.
void Rep_VectoredHandler(int signal_number, siginfo_t* info, void* context)
{
    // The system calls made here change errno, which the interrupted code may be about to read
    // should a later handler let it go on.
    const int saved_errno = errno;
    const auto* uc = static_cast<const ucontext_t*>(context);
    const unsigned code = Rep_CodeForSignal(signal_number, info, uc);
    const long self = ThreadId();
    // The top two bits of a code are its severity and 3 means error: 0xC0000005 >> 30 is 3, while
    // a code beginning with 0x8 gives 2 and is only passed on.
    if ((code >> 30) == 3 && uc && !crash_under_way.load() && inside_thread.load() != self && !DebuggerAttached()) {
        const uintptr_t sp = StackPointer(*uc) & ~static_cast<uintptr_t>(sizeof(uintptr_t) - 1);
        const uintptr_t end = Rep_StackEnd(sp);
        inside_thread.store(self);
        const uintptr_t pc = ProgramCounter(*uc);
        // A code without a name is not a renderer crash wherever it happened. In the driver test a
        // pc below driver_base wraps to a huge unsigned value, so one comparison covers both ends
        // of the range.
        const bool renderer_crash = Rep_ExceptionName(code) &&
                                    (Rep_IsRendererFault(pc, sp, end) || (driver_size && pc - driver_base < driver_size));
        if (renderer_crash) {
            inside_thread.store(0);
            // exchange lets exactly one thread fill in the fault copies; a second thread that
            // faults at the same time reads 1 and goes on without touching them.
            if (crash_under_way.exchange(1) == 0) {
                fault.signal = signal_number;
                fault.code = code;
                if (info) fault.info = *info;
                fault.context = *uc;
                fault.thread = self;
                fault.stack_end = end;
                fault.sp = sp;
                bool written = false;
                if (writer_running) {
                    const char order = 'c';
                    // The copies must be complete before this byte is sent, because the writer
                    // reads them as soon as it wakes.
                    WriteAll(wake_pipe[1], &order, 1);
                    written = WaitForWriter(writer_wait_ms) || (writer_writing.load() && WaitForWriter(writer_extra_ms));
                    // A writer that has begun but not answered in time still counts, since a
                    // second report would use the same text buffer. The report is written on this
                    // thread only if the writer never began.
                    written = written || writer_writing.load();
                }
                if (!written) Rep_WriteCrash(1);
            }
        } else {
            NoteOtherFault(code, pc, sp, end);
            inside_thread.store(0);
        }
    }
    errno = saved_errno;
    ContinueSearch(signal_number, info, context);
}

// One captured signal with another handler in front is enough for false.
bool HandlerInFront()
{
    for (int s : capture_signals) {
        struct sigaction current{};
        if (sigaction(s, nullptr, &current) != 0 || !(current.sa_flags & SA_SIGINFO) ||
            current.sa_sigaction != Rep_VectoredHandler)
            return false;
    }
    return true;
}

void InstallInFront()
{
    struct sigaction action{};
    action.sa_sigaction = Rep_VectoredHandler;
    // SA_ONSTACK runs the handler on the thread's alternate stack if it has one; after a stack
    // overflow there is no room on the normal stack to run it.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int s : capture_signals) sigaddset(&action.sa_mask, s);   // a fault inside a report ends the process
    for (int i = 0; i < signal_count; i++) {
        struct sigaction current{};
        sigaction(capture_signals[i], nullptr, &current);
        // A signal that is already ours is left alone. Saving our own handler in previous would
        // make ContinueSearch call it again without end.
        if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == Rep_VectoredHandler) continue;
        previous[i] = current;
        sigaction(capture_signals[i], &action, nullptr);
    }
    armed = true;
}

}  // namespace

unsigned Rep_CodeForSignal(int signal_number, const siginfo_t* info, const ucontext_t* uc)
{
    return Fault_CodeForSignal(signal_number, info ? info->si_code : 0,
                               info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0, uc ? StackPointer(*uc) : 0);
}

// Doubles as the list of codes that can count as a renderer crash: for a code that gives nullptr
// the handler only takes a note.
const char* Rep_ExceptionName(unsigned code)
{
    switch (code) {
    case 0xC0000005: return "access violation";
    case 0xC0000006: return "in-page error";
    case 0xC000001D: return "illegal instruction";
    case 0xC000008C: return "array bounds exceeded";
    case 0xC0000094: return "integer divide by zero";
    case 0xC0000096: return "privileged instruction";
    case 0xC00000FD: return "stack overflow";
    case 0xC0000374: return "heap corruption";
    default: return nullptr;
    }
}

// True when the pc lies in the renderer, or when a return address into it is on the stack, which
// means the renderer called the code that faulted. The scan covers at most 16384 words, 128 KB,
// read 512 at a time, and ends with 0 at the first part that cannot be read.
int Rep_IsRendererFault(uintptr_t pc, uintptr_t sp, uintptr_t end)
{
    if (Rep_InRenderer(pc)) return 1;
    uintptr_t page[512];
    sp &= ~static_cast<uintptr_t>(sizeof(uintptr_t) - 1);
    for (uintptr_t at = sp, words = 0; at < end && words < 16384;) {
        const size_t want = static_cast<size_t>(end - at) < sizeof page ? static_cast<size_t>(end - at) : sizeof page;
        const size_t count = want / sizeof(uintptr_t);
        if (!count || !Rep_SafeRead(at, page, count * sizeof(uintptr_t))) return 0;
        for (size_t i = 0; i < count && words < 16384; i++, words++)
            if (Rep_InRenderer(page[i]) && Rep_IsReturnAddress(page[i])) return 1;
        at += count * sizeof(uintptr_t);
    }
    return 0;
}

// Rep_Init calls this before arming, so a renderer that is started again in the same process can
// report a crash again.
void Rep_ResetCrashFlags()
{
    crash_under_way.store(0);
    writer_writing.store(0);
    inside_thread.store(0);
}

void Rep_SetDriverModule(uintptr_t address_in_driver)
{
    driver_base = driver_size = 0;
    // The driver may have been loaded after the last table was made, so the table is renewed
    // before the lookup.
    Rep_RefreshModules();
    if (address_in_driver && !Rep_InRenderer(address_in_driver))
        Rep_ModuleExtent(address_in_driver, &driver_base, &driver_size);
}

// Starts the writer once and puts the handlers in front. If a pipe or the thread cannot be made
// the handlers are still installed, and reports are then written on the faulting thread.
void Rep_ArmCrashCapture()
{
    if (!writer_running && pipe2(wake_pipe, O_CLOEXEC) == 0) {
        if (pipe2(done_pipe, O_CLOEXEC) == 0) {
            pthread_attr_t attr;
            pthread_attr_init(&attr);
            pthread_attr_setstacksize(&attr, 256 * 1024);
            writer_running = pthread_create(&writer, &attr, CrashThread, nullptr) == 0;
            pthread_attr_destroy(&attr);
        }
        if (!writer_running) {
            for (int* p : {wake_pipe, done_pipe})
                for (int i = 0; i < 2; i++)
                    if (p[i] >= 0) {
                        close(p[i]);
                        p[i] = -1;
                    }
        }
    }
    InstallInFront();
}

// For repeated calls: if another handler has moved in front for some signal, ours is put before it
// again and that handler becomes the next in line.
void Rep_CheckCrashCapture()
{
    if (armed && !HandlerInFront()) InstallInFront();
}

void Rep_DisarmCrashCapture()
{
    if (armed) {
        for (int i = 0; i < signal_count; i++) {
            struct sigaction current{};
            sigaction(capture_signals[i], nullptr, &current);
            // The old action is restored only where ours is still in front; a handler installed
            // later by someone else stays.
            if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == Rep_VectoredHandler)
                sigaction(capture_signals[i], &previous[i], nullptr);
        }
        armed = false;
    }
    // The handlers are taken out first, so the writer is not stopped while they could still hand
    // it work. The pipes are closed only after the join, when the thread no longer reads them. A
    // second call finds both flags false and does nothing.
    if (writer_running) {
        const char order = 'q';
        WriteAll(wake_pipe[1], &order, 1);
        pthread_join(writer, nullptr);
        writer_running = false;
        for (int* p : {wake_pipe, done_pipe})
            for (int i = 0; i < 2; i++) {
                close(p[i]);
                p[i] = -1;
            }
    }
}

// Builds report.txt from the fault copies and the session record, then adds the dump. It runs on
// the writer thread, or on the faulting thread when there is no writer or it did not begin in
// time.
void Rep_WriteCrash(int on_faulting_thread)
{
    int expected = 0;
    if (!writer_writing.compare_exchange_strong(expected, 1)) return;   // the other writer has it
    char name[64], folder[REP_PATH + 64];
    if (!Rep_MakeFolder("crash", name, sizeof name, folder, sizeof folder)) return;
    const ucontext_t& uc = fault.context;
    const auto& g = uc.uc_mcontext.gregs;
    const uintptr_t pc = ProgramCounter(uc);
    const char* kind = Rep_ExceptionName(fault.code);

    Rep_Clear();
    Rep_Printf("dv-refgl crash report\r\n\r\n");
    Rep_Printf("exception  %08X %s\r\n", fault.code, kind ? kind : "");
    char module[64];
    uintptr_t base = 0;
    if (Rep_AddressName(pc, &base, module, sizeof module))
        Rep_Printf("address    %s+0x%08lX\r\n", module, static_cast<unsigned long>(pc - base));
    else
        Rep_Printf("address    %08lX\r\n", static_cast<unsigned long>(pc));
    // Only for SIGSEGV, because AccessKind reads the error code of a page fault.
    if (fault.signal == SIGSEGV)
        Rep_Printf("access     %s %08lX\r\n", AccessKind(uc), reinterpret_cast<unsigned long>(fault.info.si_addr));
    Rep_Printf("thread     %ld\r\n", fault.thread);
    Rep_Printf("registers  rax %016llX rbx %016llX rcx %016llX rdx %016llX rsi %016llX rdi %016llX\r\n",
               static_cast<unsigned long long>(g[REG_RAX]), static_cast<unsigned long long>(g[REG_RBX]),
               static_cast<unsigned long long>(g[REG_RCX]), static_cast<unsigned long long>(g[REG_RDX]),
               static_cast<unsigned long long>(g[REG_RSI]), static_cast<unsigned long long>(g[REG_RDI]));
    Rep_Printf("           rsp %016llX rbp %016llX rip %016llX efl %08llX\r\n",
               static_cast<unsigned long long>(g[REG_RSP]), static_cast<unsigned long long>(g[REG_RBP]),
               static_cast<unsigned long long>(g[REG_RIP]), static_cast<unsigned long long>(g[REG_EFL]));
    Rep_Printf("\r\nstack (code addresses, newest first; * = renderer):\r\n");
    Rep_StackText(pc, fault.sp, fault.stack_end, rep_stack_buffer, sizeof rep_stack_buffer);
    Rep_AppendText(rep_stack_buffer, std::strlen(rep_stack_buffer));
    Rep_Printf("\r\n");
    Rep_WriteHeader(*rep_session);

    char path[REP_PATH + 80];
    std::snprintf(path, sizeof path, "%s/report.txt", folder);
    size_t length = 0;
    const char* text = Rep_Text(&length);
    Rep_WriteFile(path, text, length);
    // Leaves the folder's name in the record: the next start, or a normal shutdown, finds the
    // report by it and adds the outcome line.
    std::snprintf(rep_session->crash_folder, sizeof rep_session->crash_folder, "%s", name);
    // Too little stack is left on an overflowed thread for the dump.
    if (!(on_faulting_thread && fault.code == FAULT_STACK_OVERFLOW)) WriteDump(folder);
    Rep_FlushRecord();
}
