// The sampling thread (r_sample): about every millisecond it signals the render thread, whose
// handler counts the interrupted instruction address in a fixed table. The table is written
// after each r_profile report with each address named by its module and offset. The handler
// runs on the render thread itself, so the table has one writer and needs no lock.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "renderer/instr/r_instr.h"
#include "renderer/r_local.h"

namespace {

constexpr int kSampleSlots = 65536;
// The signal that stands in for suspending the render thread.
constexpr int kSampleSignal = SIGPROF;

struct sample_slot_t {
    uint64_t address;   // 0: empty
    uint32_t hits;
};

struct sampler_t {
    sample_slot_t slots[kSampleSlots];
    volatile sig_atomic_t busy;   // the table is being written to the file
    uint32_t samples, lost;
    pthread_t render;
    std::thread thread;
    std::atomic<bool> running{false};
    bool handler_installed;
    struct sigaction previous;
};
sampler_t* sampler;

uint64_t InterruptedAddress(void* context)
{
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<uint64_t>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}

void SampleHandler(int, siginfo_t*, void* context)
{
    sampler_t* s = sampler;
    if (!s || s->busy) return;
    const uint64_t a = InterruptedAddress(context);
    if (!a) return;
    s->samples++;
    uint32_t i = static_cast<uint32_t>(a * 0x9E3779B1ull) >> 16;
    for (int probe = 0; probe < kSampleSlots; probe++, i = (i + 1) & (kSampleSlots - 1)) {
        sample_slot_t& slot = s->slots[i];
        if (slot.address == a) {
            slot.hits++;
            return;
        }
        if (!slot.address) {
            slot.address = a;
            slot.hits = 1;
            return;
        }
    }
    s->lost++;
}

void SamplerLoop(sampler_t* s)
{
    const timespec pause{0, 1000000};
    while (s->running.load(std::memory_order_acquire)) {
        clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
        if (!s->running.load(std::memory_order_acquire)) break;
        pthread_kill(s->render, kSampleSignal);
    }
}

}  // namespace

bool Prof_SamplerRunning() { return sampler && sampler->running.load(); }

void Prof_SamplerStart()
{
    if (Prof_SamplerRunning()) return;
    if (!sampler) sampler = new (std::nothrow) sampler_t();
    if (!sampler) return;
    sampler_t* s = sampler;
    s->render = pthread_self();
    struct sigaction action {};
    action.sa_sigaction = SampleHandler;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (!s->handler_installed) {
        if (sigaction(kSampleSignal, &action, &s->previous) != 0) return;
        s->handler_installed = true;
    }
    s->running.store(true, std::memory_order_release);
    try {
        s->thread = std::thread(SamplerLoop, s);
    } catch (...) {
        s->running.store(false);
    }
}

void Prof_SamplerWrite()
{
    sampler_t* s = sampler;
    if (!Prof_SamplerRunning()) return;
    char path[512];
    if (!Diag_GamePath("dvsample.txt", path, sizeof path)) return;
    FILE* f = std::fopen(path, "w");
    if (!f) return;
    s->busy = 1;   // samples arriving meanwhile are let go
    std::fprintf(f, "# samples %lu lost %lu\n", static_cast<unsigned long>(s->samples),
                 static_cast<unsigned long>(s->lost));
    for (const sample_slot_t& slot : s->slots) {
        if (!slot.address) continue;
        Dl_info info{};
        const char* module = "?";
        uint64_t offset = slot.address;
        if (dladdr(reinterpret_cast<void*>(slot.address), &info) && info.dli_fname) {
            const char* base = std::strrchr(info.dli_fname, '/');
            module = base ? base + 1 : info.dli_fname;
            if (!module[0]) module = "?";
            offset = slot.address - reinterpret_cast<uint64_t>(info.dli_fbase);
        }
        std::fprintf(f, "%s %08lx %lu\n", module, static_cast<unsigned long>(offset),
                     static_cast<unsigned long>(slot.hits));
    }
    s->busy = 0;
    std::fclose(f);
}

void Prof_SamplerTotals(uint32_t* samples, uint32_t* lost)
{
    *samples = sampler ? sampler->samples : 0;
    *lost = sampler ? sampler->lost : 0;
}

void Prof_SamplerStop()
{
    sampler_t* s = sampler;
    if (!s) return;
    s->running.store(false, std::memory_order_release);
    if (s->thread.joinable()) s->thread.join();
    // The handler lives in this library: it goes before the library can be unloaded. A default
    // action would end the game on a signal still on its way, so that one becomes ignore.
    if (s->handler_installed) {
        struct sigaction back = s->previous;
        if (!(back.sa_flags & SA_SIGINFO) && back.sa_handler == SIG_DFL) back.sa_handler = SIG_IGN;
        sigaction(kSampleSignal, &back, nullptr);
    }
    sampler = nullptr;
    delete s;
}

namespace {
// A library unloaded without a renderer shutdown (a start that failed half way) still joins the
// thread and takes its handler back before its code goes.
__attribute__((destructor)) void SamplerUnload() { Prof_SamplerStop(); }
}  // namespace
