// Loaded into the command driver by the tests (LD_PRELOAD): thread creation fails as it does when
// there is no room for a thread's stack (EAGAIN), for the threads that CV_FAIL_THREADS names:
// "N" the N-th thread the process makes, "N+" the N-th and every later one. Threads are counted
// over the whole process, whichever thread makes them.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>

typedef int (*create_fn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static atomic_int made;

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  static create_fn real;
  if (!real) real = (create_fn)dlsym(RTLD_NEXT, "pthread_create");
  const int n = atomic_fetch_add(&made, 1) + 1;
  const char* which = getenv("CV_FAIL_THREADS");
  if (which && *which) {
    const int first = atoi(which);
    const int onwards = strchr(which, '+') != NULL;
    if (n == first || (onwards && n > first)) return EAGAIN;
  }
  return real(thread, attr, start, arg);
}
