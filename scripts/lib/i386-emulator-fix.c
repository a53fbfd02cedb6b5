/*
 * Preloaded into the 32-bit Wine where qemu's user-mode emulator runs
 * 32-bit programs (scripts/lib/wine.sh builds and preloads it there only).
 * It mends two faults of the emulator (qemu 7.2, Debian 12) that a Wine
 * process meets on its own, whatever program it runs:
 *
 * 1. One descriptor table for all threads. A real kernel keeps the
 *    thread-local descriptor slots of the GDT per thread; the emulator keeps
 *    one GDT for the whole process. Wine (%fs: the thread's TEB) and the C
 *    library (%gs: its thread block) each give every thread the same slot
 *    with the thread's own base, so the slot holds the base of whichever
 *    thread wrote it last. A thread keeps its own base in its segment cache
 *    until something reloads the register from the table, and then runs as
 *    another thread: it waits on the other thread's wake-up pipe (a hang),
 *    writes to its closed descriptors ("wine client error: ... Bad file
 *    descriptor") or finds another stack's canary ("stack smashing
 *    detected"). The reloads come at two moments:
 *    - a signal: Wine's handlers reload %fs on entry and the emulator
 *      reloads both when the signal returns. Any signal does it once a
 *      process has a second thread: Wine's server interrupting a thread, a
 *      page fault that Wine resolves.
 *      Mend: every signal handler runs behind a trampoline that, before
 *      and after the handler, writes this thread's own bases (still right
 *      in its segment cache on entry) into the slots that the interrupted
 *      context's %fs and %gs select.
 *    - a new thread's start: Wine loads its initial context, segments
 *      included, and loads it again once the thread's DLLs have been told
 *      of it. A thread created meanwhile has written its own bases into
 *      the slots: of two threads started one right after the other, the
 *      first dies at once.
 *      Mend: thread starts are kept apart (kStartGapNanoseconds), so that
 *      each thread is through its start before the next one begins.
 *
 * 2. No trap number. The emulator writes -1 as the trap number of a fault
 *    into the signal frame; Wine classifies faults by it and takes -1 for
 *    an illegal instruction, so a fault that Wine would resolve or turn
 *    into an access violation ends the process instead.
 *    Mend: a missing trap number is put back from the signal and its code.
 *
 * Built with -nostdlib (the machine need not have 32-bit C headers or
 * libraries); it declares the little it uses. 64-bit processes get an empty
 * library of the same name through ld.so's $LIB, so LD_PRELOAD can name
 * both.
 */

typedef unsigned int u32;

struct user_desc {
  u32 entry_number;
  u32 base_addr;
  u32 limit;
  u32 flags;
};

/* The C library's struct sigaction on i386. */
struct c_sigaction {
  void *handler;
  u32 mask[32];
  int flags;
  void *restorer;
};

typedef void (*info_handler)(int, void *, void *);
typedef void (*plain_handler)(int);

extern void *dlsym(void *handle, const char *name);
extern int sched_yield(void);
struct timespec_ {
  long seconds;
  long nanoseconds;
};
extern int clock_gettime(int clock, struct timespec_ *now);
extern int nanosleep(const struct timespec_ *pause, struct timespec_ *left);
#define RTLD_NEXT ((void *)-1L)

/* The gap between two thread starts: 20 ms was the least that kept two
 * threads started back to back alive, measured on a loaded two-core
 * machine. */
static const long long kStartGapNanoseconds = 50000000LL;

enum {
  kSigIll = 4,
  kSigTrap = 5,
  kSigFpe = 8,
  kSigSegv = 11,
  kSignals = 65,
  kSaSiginfo = 4,
  kSetThreadArea = 243,
  kGetThreadArea = 244,
  /* ucontext_t: uc_flags, uc_link, uc_stack (12 bytes), then the registers */
  kRegistersOffset = 20,
  kRegGs = 0,
  kRegFs = 1,
  kRegTrapNo = 12,
  /* Linux's thread-local GDT slots on i386 */
  kFirstTlsSlot = 6,
  kLastTlsSlot = 8,
  kClockMonotonic = 1,
};

static void *handlers[kSignals];
static int withInfo[kSignals];

static int syscall1(int number, void *argument) {
  int result;
  __asm__ volatile("int $0x80" : "=a"(result) : "a"(number), "b"(argument) : "memory");
  return result;
}

static u32 FsDword(u32 offset) {
  u32 value;
  __asm__ volatile("movl %%fs:(%1), %0" : "=r"(value) : "r"(offset));
  return value;
}

static u32 GsDword(u32 offset) {
  u32 value;
  __asm__ volatile("movl %%gs:(%1), %0" : "=r"(value) : "r"(offset));
  return value;
}


/* Writes `base` into the GDT slot that `selector` names, if it is one of
 * the thread-local slots; the slot's limit and flags stay as they are. */
static void Pin(u32 selector, u32 base) {
  const u32 slot = selector >> 3;
  if ((selector & 4) != 0 || slot < kFirstTlsSlot || slot > kLastTlsSlot) return;
  struct user_desc descriptor = {slot, 0, 0, 0};
  if (syscall1(kGetThreadArea, &descriptor) != 0 || descriptor.base_addr == base) return;
  descriptor.base_addr = base;
  (void)syscall1(kSetThreadArea, &descriptor);
}

/* The x86 trap number a real kernel would have written for this signal. */
static int TrapNumber(int signal, int code) {
  switch (signal) {
    case kSigSegv: return code == 0x80 /* SI_KERNEL: general protection */ ? 13 : 14;
    case kSigIll: return 6;
    case kSigFpe: return code == 1 /* FPE_INTDIV */ ? 0 : code == 2 /* FPE_INTOVF */ ? 4 : 16;
    case kSigTrap: return code == 1 /* TRAP_BRKPT */ ? 3 : 1;
  }
  return -1;
}

static void Trampoline(int signal, void *info, void *context) {
  u32 *registers = (u32 *)((char *)context + kRegistersOffset);
  /* This thread's own bases: the C library's thread block points to itself
   * at %gs:0, Wine's TEB at %fs:0x18. The segment caches still hold them;
   * the emulator reloads nothing when it delivers a signal. */
  const u32 threadBlock = GsDword(0);
  const u32 teb = FsDword(0x18);
  Pin(registers[kRegGs], threadBlock);
  Pin(registers[kRegFs], teb);
  int *trapNumber = (int *)&registers[kRegTrapNo];
  if (*trapNumber == -1) *trapNumber = TrapNumber(signal, ((int *)info)[2]);

  if (withInfo[signal]) {
    ((info_handler)handlers[signal])(signal, info, context);
  } else {
    ((plain_handler)handlers[signal])(signal);
  }
  /* The return from the signal reloads both registers from the slots. */
  Pin(registers[kRegGs], threadBlock);
  Pin(registers[kRegFs], teb);
}

int sigaction(int signal, const struct c_sigaction *action, struct c_sigaction *old) {
  static int (*next)(int, const struct c_sigaction *, struct c_sigaction *);
  if (!next) next = (int (*)(int, const struct c_sigaction *, struct c_sigaction *))dlsym(RTLD_NEXT, "sigaction");
  const int tracked = signal > 0 && signal < kSignals;
  void *const previous = tracked ? handlers[signal] : 0;
  /* SIG_DFL (0) and SIG_IGN (1) pass as they are. */
  if (!tracked || !action || action->handler == (void *)0 || action->handler == (void *)1) {
    const int result = next(signal, action, old);
    if (result == 0 && old && old->handler == (void *)Trampoline) old->handler = previous;
    if (result == 0 && action && tracked) handlers[signal] = 0;
    return result;
  }
  struct c_sigaction wrapped = *action;
  wrapped.handler = (void *)Trampoline;
  wrapped.flags |= kSaSiginfo;
  withInfo[signal] = (action->flags & kSaSiginfo) != 0;
  handlers[signal] = action->handler;
  const int result = next(signal, &wrapped, old);
  if (result == 0 && old && old->handler == (void *)Trampoline) old->handler = previous;
  return result;
}

/* Thread starts are kept apart: each waits until kStartGapNanoseconds
 * after the one before. */
static volatile int startLock;
static volatile long long nextStart;

static long long Now(void) {
  struct timespec_ now = {0, 0};
  clock_gettime(kClockMonotonic, &now);
  return (long long)now.seconds * 1000000000LL + now.nanoseconds;
}

int pthread_create(void *thread, const void *attributes, void *(*routine)(void *), void *argument) {
  static int (*next)(void *, const void *, void *(*)(void *), void *);
  if (!next) next = (int (*)(void *, const void *, void *(*)(void *), void *))dlsym(RTLD_NEXT, "pthread_create");
  while (!__sync_bool_compare_and_swap(&startLock, 0, 1)) sched_yield();
  for (long long now = Now(); now < nextStart; now = Now()) {
    /* Less than the gap, so less than a second. */
    struct timespec_ pause = {0, (long)(nextStart - now)};
    nanosleep(&pause, 0);
  }
  const int result = next(thread, attributes, routine, argument);
  nextStart = Now() + kStartGapNanoseconds;
  __sync_lock_release(&startLock);
  return result;
}
