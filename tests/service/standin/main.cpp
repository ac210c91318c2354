// Runs the local stand-in service until SIGINT or SIGTERM, for scripts/run. Prints where the
// server and CA certificates lie, the proxy address and the server's own address, one "key=value"
// a line, then "ready"; after that one line "report=<event>" for every report a page sends. A second
// argument names the scenario page served at "/" (StandIn::serve_at_root).
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "service/standin/standin.hpp"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s <folder> [root scenario]\n", argv[0]);
    return 1;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server threads start
  std::filesystem::create_directories(argv[1]);
  qv::test::StandIn standin(argv[1]);
  if (argc == 3) standin.serve_at_root(argv[2]);
  standin.on_report([](const qv::test::Report& report) {
    std::string event = report.contains("event") ? report.at("event") : "";
    for (char& c : event) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    std::printf("report=%s\n", event.c_str());
    std::fflush(stdout);
  });
  std::string hosts;
  for (const auto& host : standin.hosts()) hosts += (hosts.empty() ? "" : ",") + host;
  std::printf("certificate=%s\nca=%s\nhosts=%s\nproxy=%s\nservice=127.0.0.1:%d\nready\n",
              standin.certificate_file.c_str(), standin.ca_file.c_str(), hosts.c_str(), standin.proxy_address().c_str(),
              standin.https->port());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
