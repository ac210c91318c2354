/* The figures both start-up benchmark programs print: once their page has loaded, milliseconds from
 * the process's start to now and the proportional memory (PSS) of the process and all its descendants
 * (the engine's web and network processes), summed from /proc; after an idle wait, the tree's PSS
 * again and the CPU time the tree and the X server (QV_BENCH_XSERVER_PID) used during the wait. */
#ifndef QV_BENCH_WEBKIT_FIGURES_H
#define QV_BENCH_WEBKIT_FIGURES_H

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Field 4 (parent), fields 14-17 (CPU time of the process and of its reaped children, in clock
 * ticks) and field 22 (start time in clock ticks since boot) of /proc/<pid>/stat. */
static int qv_read_stat_cpu(long pid, long* parent, unsigned long long* start, unsigned long long* cpu) {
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
  unsigned long long value = 0, utime = 0, stime = 0;
  long long cutime = 0, cstime = 0;
  /* after ") ": state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
   * cutime cstime priority nice threads itrealvalue starttime */
  if (sscanf(after + 2, "%c %ld %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %lld %lld %*d %*d %*d %*d %llu", &state,
             &ppid, &utime, &stime, &cutime, &cstime, &value) != 7) {
    return 0;
  }
  *parent = ppid;
  *start = value;
  if (cpu) *cpu = utime + stime + (unsigned long long)cutime + (unsigned long long)cstime;
  return 1;
}

static int qv_read_stat(long pid, long* parent, unsigned long long* start) {
  return qv_read_stat_cpu(pid, parent, start, NULL);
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

/* PSS (kB) and CPU time (ms) of `root` and its descendants. */
static void qv_tree_figures(long root, long* pss_kb, double* cpu_ms) {
  *pss_kb = 0;
  *cpu_ms = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return;
  const double ms_per_tick = 1000.0 / (double)sysconf(_SC_CLK_TCK);
  for (struct dirent* entry; (entry = readdir(proc));) {
    char* end = NULL;
    const long pid = strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    if (!qv_descends_from(pid, root)) continue;
    long parent = 0;
    unsigned long long start = 0, cpu = 0;
    *pss_kb += qv_pss_kb(pid);
    if (qv_read_stat_cpu(pid, &parent, &start, &cpu)) *cpu_ms += (double)cpu * ms_per_tick;
  }
  closedir(proc);
}

static double qv_xserver_cpu_ms(void) {
  const char* text = getenv("QV_BENCH_XSERVER_PID");
  long parent = 0;
  unsigned long long start = 0, cpu = 0;
  if (!text || !qv_read_stat_cpu(strtol(text, NULL, 10), &parent, &start, &cpu)) return -1;
  return (double)cpu * 1000.0 / (double)sysconf(_SC_CLK_TCK);
}

/* Seconds to stay idle after the load (QV_BENCH_IDLE_SECONDS, default 0: end at the load). */
static unsigned qv_idle_seconds(void) {
  const char* text = getenv("QV_BENCH_IDLE_SECONDS");
  return text ? (unsigned)strtoul(text, NULL, 10) : 0;
}

static double qv_tree_cpu_at_load, qv_xserver_cpu_at_load;

/* Prints "<who> first-load-ms=<n> tree-pss-kb=<n>" without the line's end; the idle figures or the
 * end of the line follow. */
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
  long pss = 0;
  qv_tree_figures((long)getpid(), &pss, &qv_tree_cpu_at_load);
  qv_xserver_cpu_at_load = qv_xserver_cpu_ms();
  printf("%s first-load-ms=%.0f tree-pss-kb=%ld", who, ms, pss);
  if (qv_idle_seconds() == 0) printf("\n");
  fflush(stdout);
}

/* Ends the line with " idle-pss-kb=<n> idle-tree-cpu-ms=<n> idle-x-cpu-ms=<n>" (CPU since the load). */
static void qv_print_idle_figures(void) {
  long pss = 0;
  double cpu = 0;
  qv_tree_figures((long)getpid(), &pss, &cpu);
  const double x = qv_xserver_cpu_ms();
  printf(" idle-pss-kb=%ld idle-tree-cpu-ms=%.0f idle-x-cpu-ms=%.0f\n", pss, cpu - qv_tree_cpu_at_load,
         x < 0 ? -1 : x - qv_xserver_cpu_at_load);
  fflush(stdout);
}

#endif
