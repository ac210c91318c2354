// Runs the local stand-in service until SIGINT or SIGTERM, for scripts/run. Prints where the
// server certificate lies and the proxy address, one "key=value" a line, then "ready".
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "service/standin/standin.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 1;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server threads start
  std::filesystem::create_directories(argv[1]);
  qv::test::StandIn standin(argv[1]);
  std::string hosts;
  for (const auto& host : standin.hosts()) hosts += (hosts.empty() ? "" : ",") + host;
  std::printf("certificate=%s\nhosts=%s\nproxy=%s\nready\n", standin.certificate_file.c_str(), hosts.c_str(),
              standin.proxy_address().c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
