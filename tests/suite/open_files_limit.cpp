// open_files_limit N PROGRAM [ARG...]: sets the soft limit on open
// descriptors to N and becomes PROGRAM (exec), so that a test can run one
// child under a lower limit without changing its own, and nothing stands
// between the test and the program. Exit code 125 when it cannot.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: open_files_limit N PROGRAM [ARG...]\n");
        return 125;
    }
    char* end = nullptr;
    unsigned long long soft = std::strtoull(argv[1], &end, 10);
    rlimit limit{};
    if (*argv[1] == '\0' || *end != '\0' || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        std::fprintf(stderr, "open_files_limit: bad limit %s\n", argv[1]);
        return 125;
    }
    limit.rlim_cur = static_cast<rlim_t>(soft);  // the hard limit stays: only raising it needs a privilege
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        std::fprintf(stderr, "open_files_limit: %s\n", std::strerror(errno));
        return 125;
    }
    ::execv(argv[2], argv + 2);
    std::fprintf(stderr, "open_files_limit: cannot run %s: %s\n", argv[2], std::strerror(errno));
    return 125;
}
