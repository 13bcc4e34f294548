// Loaded into the command driver by the tests (LD_PRELOAD): libraries that the program loads
// while it runs (dlopen) fail to load as named. CV_MISSING_LIBRARIES lists (comma-separated)
// sonames that are not installed; CV_SHORT_LIBRARIES lists sonames whose first load runs out of
// memory, the later ones loading as usual.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef void* (*open_fn)(const char*, int);
typedef char* (*error_fn)(void);

static __thread char message[512];
static __thread int pending;
static char short_done[512];

static int listed(const char* list, const char* name) {
  if (list == NULL || name == NULL) return 0;
  const size_t n = strlen(name);
  for (const char* p = list; *p;) {
    const char* end = strchr(p, ',');
    const size_t len = end ? (size_t)(end - p) : strlen(p);
    if (len == n && strncmp(p, name, n) == 0) return 1;
    if (!end) break;
    p = end + 1;
  }
  return 0;
}

void* dlopen(const char* file, int mode) {
  static open_fn real;
  if (!real) real = (open_fn)dlsym(RTLD_NEXT, "dlopen");
  if (listed(getenv("CV_MISSING_LIBRARIES"), file)) {
    snprintf(message, sizeof message, "%s: cannot open shared object file: No such file or directory", file);
    pending = 1;
    return NULL;
  }
  if (listed(getenv("CV_SHORT_LIBRARIES"), file) && !listed(short_done, file)) {
    if (strlen(short_done) + strlen(file) + 2 < sizeof short_done) {
      if (short_done[0]) strcat(short_done, ",");
      strcat(short_done, file);
    }
    snprintf(message, sizeof message, "%s: failed to map segment from shared object: Cannot allocate memory", file);
    pending = 1;
    return NULL;
  }
  return real(file, mode);
}

char* dlerror(void) {
  static error_fn real;
  if (!real) real = (error_fn)dlsym(RTLD_NEXT, "dlerror");
  if (pending) {
    pending = 0;
    return message;
  }
  return real();
}
