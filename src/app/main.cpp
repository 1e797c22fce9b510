#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <csignal>
#include <iostream>

#include "app/Application.h"
#include "app/SingleInstance.h"

int main() {
  try {
    const kel::SingleInstance guard("MonMutexkelmorant2");
    if (!guard.Acquired()) return 0;
    std::signal(SIGPIPE, SIG_IGN);
    // A file-size limit must fail the write, not kill the server.
    std::signal(SIGXFSZ, SIG_IGN);
    // Thousands of clients need thousands of descriptors; take what the system allows.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
      files.rlim_cur = files.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &files);
    }
    std::setlocale(LC_TIME, "");
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
      std::cerr << "kelmorant: cannot read the working directory\n";
      return 1;
    }
    const kel::SystemClock clock;
    kel::Application application(cwd, clock, kel::DateTimeFormat::FromLocale());
    return application.Run(true);
  } catch (const std::exception& failure) {
    std::cerr << "kelmorant: " << failure.what() << '\n';
    return 1;
  }
}
