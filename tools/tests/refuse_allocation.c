/* Preloaded into the tool by its tests: QV_REFUSE_ALLOCATION=N makes the
   Nth allocation of the program fail (NULL with ENOMEM), as an exhausted
   machine would; QV_COUNT_ALLOCATIONS=FILE writes the number of
   allocations made to FILE at exit.  Counting starts when the program
   starts (its own static objects included), after the shared libraries'
   constructors: those belong to libraries that end the process by design
   when memory runs out (GLib).  Counting stops when the program starts to
   exit (main returns or exit is called): what runs then is the runtime's
   teardown, not the tool's, and a coverage build writes its counts there.
   Only a program named qvmoc counts, so that a wrapper it runs under
   (timeout) is left alone. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dlfcn.h>
#include <unistd.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);

static unsigned long made, refused_at;
static int configured, counted, armed;
static int (*program_main)(int, char**, char**);

static int refuse(void) {
    if (!armed) return 0;
    if (!configured) {
        const char* text = getenv("QV_REFUSE_ALLOCATION");
        refused_at = text != NULL ? strtoul(text, NULL, 10) : 0;
        configured = 1;
    }
    return ++made == refused_at;
}

void* malloc(size_t n) {
    if (refuse()) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(n);
}

void* calloc(size_t count, size_t n) {
    if (refuse()) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_calloc(count, n);
}

void* realloc(void* p, size_t n) {
    if (refuse()) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_realloc(p, n);
}

void* aligned_alloc(size_t alignment, size_t n) {
    if (refuse()) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_memalign(alignment, n);
}

int posix_memalign(void** out, size_t alignment, size_t n) {
    if (refuse()) return ENOMEM;
    void* p = __libc_memalign(alignment, n);
    if (p == NULL) return ENOMEM;
    *out = p;
    return 0;
}

typedef int (*start_main_function)(int (*)(int, char**, char**), int, char**, void (*)(void), void (*)(void),
                                   void (*)(void), void*);

static void stop_counting(void) { armed = 0; }

/* Handlers registered here run at exit before the runtime's teardown (the
   program's static destructors, the coverage dump), which was registered
   before main. */
static int counted_main(int argc, char** argv, char** envp) {
    armed = 0;
    atexit(stop_counting);
    armed = counted;
    return program_main(argc, argv, envp);
}

/* Runs after every shared library's constructor and before the program's own. */
int __libc_start_main(int (*main_function)(int, char**, char**), int argc, char** argv, void (*init)(void),
                      void (*fini)(void), void (*rtld_fini)(void), void* stack_end) {
    const start_main_function real = (start_main_function)dlsym(RTLD_NEXT, "__libc_start_main");
    const char* slash = argc > 0 ? strrchr(argv[0], '/') : NULL;
    counted = armed = argc > 0 && strcmp(slash != NULL ? slash + 1 : argv[0], "qvmoc") == 0;
    program_main = main_function;
    return real(counted_main, argc, argv, init, fini, rtld_fini, stack_end);
}

__attribute__((destructor)) static void report_count(void) {
    const char* path = getenv("QV_COUNT_ALLOCATIONS");
    if (path == NULL || !counted) return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char text[32];
    const int length = snprintf(text, sizeof text, "%lu\n", made);
    if (length > 0 && write(fd, text, (size_t)length) < 0) {
    }
    close(fd);
}
