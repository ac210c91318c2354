/* The figures both start-up benchmark programs print: once their page has loaded, milliseconds from
 * the process's start to now and the memory of the process and all its descendants (the engine's web
 * and network processes), summed from /proc: proportional (PSS, shared pages split among every
 * process that maps them, so it moves with what else runs) and private (USS: private clean and dirty
 * pages, what the tree alone holds); after an idle wait, both again and the CPU time the tree and the
 * X server (QV_BENCH_XSERVER_PID) used during the wait. */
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

struct qv_memory {
  long pss_kb;
  long uss_kb; /* Private_Clean + Private_Dirty */
};

/* Adds the process's figures from /proc/<pid>/smaps_rollup to `sum`. */
static void qv_add_memory(long pid, struct qv_memory* sum) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%ld/smaps_rollup", pid);
  FILE* file = fopen(path, "r");
  if (!file) return;
  while (fgets(line, sizeof line, file)) {
    if (strncmp(line, "Pss:", 4) == 0) {
      sum->pss_kb += strtol(line + 4, NULL, 10);
    } else if (strncmp(line, "Private_Clean:", 14) == 0) {
      sum->uss_kb += strtol(line + 14, NULL, 10);
    } else if (strncmp(line, "Private_Dirty:", 14) == 0) {
      sum->uss_kb += strtol(line + 14, NULL, 10);
    }
  }
  fclose(file);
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

/* PSS and USS (kB) and CPU time (ms) of `root` and its descendants. */
static void qv_tree_figures(long root, struct qv_memory* memory, double* cpu_ms) {
  memory->pss_kb = 0;
  memory->uss_kb = 0;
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
    qv_add_memory(pid, memory);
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

/* Prints "<who> first-load-ms=<n> tree-pss-kb=<n> tree-uss-kb=<n>" without the line's end; the idle
 * figures or the end of the line follow. */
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
  struct qv_memory memory;
  qv_tree_figures((long)getpid(), &memory, &qv_tree_cpu_at_load);
  qv_xserver_cpu_at_load = qv_xserver_cpu_ms();
  printf("%s first-load-ms=%.0f tree-pss-kb=%ld tree-uss-kb=%ld", who, ms, memory.pss_kb, memory.uss_kb);
  if (qv_idle_seconds() == 0) printf("\n");
  fflush(stdout);
}

/* Ends the line with " idle-pss-kb=<n> idle-uss-kb=<n> idle-tree-cpu-ms=<n> idle-x-cpu-ms=<n>" (CPU
 * since the load). */
static void qv_print_idle_figures(void) {
  struct qv_memory memory;
  double cpu = 0;
  qv_tree_figures((long)getpid(), &memory, &cpu);
  const double x = qv_xserver_cpu_ms();
  printf(" idle-pss-kb=%ld idle-uss-kb=%ld idle-tree-cpu-ms=%.0f idle-x-cpu-ms=%.0f\n", memory.pss_kb, memory.uss_kb,
         cpu - qv_tree_cpu_at_load, x < 0 ? -1 : x - qv_xserver_cpu_at_load);
  fflush(stdout);
}

#endif
