// quib-fake-https: the local TLS test server as a process, for the browser tests.
//
//   quib-fake-https CERT_FILE   writes its certificate (PEM) to CERT_FILE, prints
//                               "quib-fake-https: https://127.0.0.1:PORT" and serves until it
//                               is stopped (SIGTERM, SIGINT). Replies are scripted with POST
//                               /fake/script, the requests read with GET /fake/requests.
//                               The account services answer as a working deployment.
#include <signal.h>

#include <cstdio>
#include <fstream>

#include "support/fake_https.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quib-fake-https CERT_FILE\n");
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // Blocked before the server's threads start, so that only the wait below takes them.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  try {
    quib::test::FakeHttps server;
    server.enable_control_routes();
    server.enable_account_services();
    std::ofstream(argv[1], std::ios::binary | std::ios::trunc) << server.certificate_pem();
    std::printf("quib-fake-https: %s\n", server.base_url().c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quib-fake-https: %s\n", e.what());
    return 1;
  }
  return 0;
}
