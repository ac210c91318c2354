/* The two figures both start-up benchmark programs print once their page has loaded: milliseconds
 * from the process's start to now, and the proportional memory (PSS) of the process and all its
 * descendants (the engine's web and network processes), summed from /proc. */
#ifndef QV_BENCH_WEBKIT_FIGURES_H
#define QV_BENCH_WEBKIT_FIGURES_H

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Field 4 (parent) and field 22 (start time in clock ticks since boot) of /proc/<pid>/stat. */
static int qv_read_stat(long pid, long* parent, unsigned long long* start) {
  char path[64], text[4096];
  snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  FILE* file = fopen(path, "r");
  if (!file) return 0;
  const size_t n = fread(text, 1, sizeof text - 1, file);
  fclose(file);
  text[n] = '\0';
  const char* after = strrchr(text, ')');
  if (!after) return 0;
  char state = 0;
  long ppid = 0;
  unsigned long long value = 0;
  /* after ") ": state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
   * cutime cstime priority nice threads itrealvalue starttime */
  if (sscanf(after + 2, "%c %ld %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu", &state,
             &ppid, &value) != 3) {
    return 0;
  }
  *parent = ppid;
  *start = value;
  return 1;
}

static long qv_pss_kb(long pid) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%ld/smaps_rollup", pid);
  FILE* file = fopen(path, "r");
  if (!file) return 0;
  long kb = 0;
  while (fgets(line, sizeof line, file)) {
    if (strncmp(line, "Pss:", 4) == 0) {
      kb = strtol(line + 4, NULL, 10);
      break;
    }
  }
  fclose(file);
  return kb;
}

static int qv_descends_from(long pid, long ancestor) {
  for (int depth = 0; depth < 64 && pid > 1; ++depth) {
    if (pid == ancestor) return 1;
    long parent = 0;
    unsigned long long start = 0;
    if (!qv_read_stat(pid, &parent, &start)) return 0;
    pid = parent;
  }
  return 0;
}

static long qv_tree_pss_kb(long root) {
  long total = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  for (struct dirent* entry; (entry = readdir(proc));) {
    char* end = NULL;
    const long pid = strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    if (qv_descends_from(pid, root)) total += qv_pss_kb(pid);
  }
  closedir(proc);
  return total;
}

/* Prints "first-load-ms=<n> tree-pss-kb=<n> processes-of-tree" on one line. */
static void qv_print_figures(const char* who) {
  long parent = 0;
  unsigned long long start = 0;
  struct timespec now;
  clock_gettime(CLOCK_BOOTTIME, &now);
  double ms = -1;
  if (qv_read_stat((long)getpid(), &parent, &start)) {
    const double ticks = (double)sysconf(_SC_CLK_TCK);
    ms = (now.tv_sec + now.tv_nsec / 1e9 - (double)start / ticks) * 1000.0;
  }
  printf("%s first-load-ms=%.0f tree-pss-kb=%ld\n", who, ms, qv_tree_pss_kb((long)getpid()));
  fflush(stdout);
}

#endif
