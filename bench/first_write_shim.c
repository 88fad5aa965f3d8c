/* An LD_PRELOAD library for bench/soundplayer_bench.py: stamps the phases of a player's start
   on ALSA's calls, the tool itself carrying no test hook. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
/* The phases of the start, stamped on the monotonic clock: snd_pcm_open entered and returned,
   snd_pcm_hw_params returned, and the first snd_pcm_writei that ALSA accepts, when the stamps
   are written to FIRST_WRITE_FILE: that one first, then the others, then EXEC_NS (the
   launcher's stamp just before it started the player). */
enum { OPEN_CALLED, OPEN_RETURNED, HW_PARAMS_RETURNED, STAMPS };
static long long stamps[STAMPS];
static long long now(void) {
  struct timespec time;
  clock_gettime(CLOCK_MONOTONIC, &time);
  return time.tv_sec * 1000000000LL + time.tv_nsec;
}
static void stamp(int which) {
  if (!stamps[which]) stamps[which] = now();
}
/* A program that loads libasound with dlopen (mpg123's output module) is not reached through
   RTLD_NEXT: then look the call up in the library already loaded. */
static void* next_call(const char* name) {
  void* call = dlsym(RTLD_NEXT, name);
  return call ? call : dlsym(dlopen("libasound.so.2", RTLD_NOW | RTLD_NOLOAD), name);
}
/* Sets the function pointer at `pointer` to ALSA's `name`: POSIX lets dlsym's object pointer
   stand for a function, ISO C lets no cast say so. */
static void look_up(void* pointer, const char* name) {
  void* call = next_call(name);
  memcpy(pointer, &call, sizeof call);
}
int snd_pcm_open(void** pcm, const char* name, int stream, int mode) {
  static int (*next)(void**, const char*, int, int);
  if (!next) look_up(&next, "snd_pcm_open");
  stamp(OPEN_CALLED);
  int result = next(pcm, name, stream, mode);
  stamp(OPEN_RETURNED);
  return result;
}
int snd_pcm_hw_params(void* pcm, void* params) {
  static int (*next)(void*, void*);
  if (!next) look_up(&next, "snd_pcm_hw_params");
  int result = next(pcm, params);
  stamp(HW_PARAMS_RETURNED);
  return result;
}
typedef long (*writei_t)(void*, const void*, unsigned long);
static int seen;
long snd_pcm_writei(void* pcm, const void* buffer, unsigned long frames) {
  static writei_t next;
  if (!next) look_up(&next, "snd_pcm_writei");
  long written = next(pcm, buffer, frames);
  if (written > 0 && !seen) {
    seen = 1;
    long long first = now();
    const char* path = getenv("FIRST_WRITE_FILE");
    const char* exec_ns = getenv("EXEC_NS");
    FILE* out = path ? fopen(path, "w") : NULL;
    if (out) {
      fprintf(out, "%lld %lld %lld %lld %s\n", first, stamps[OPEN_CALLED], stamps[OPEN_RETURNED],
              stamps[HW_PARAMS_RETURNED], exec_ns ? exec_ns : "0");
      fclose(out);
    }
  }
  return written;
}
