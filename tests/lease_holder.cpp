// A POSIX helper of the end-to-end tests: takes a lease on the file named by
// its first argument, a read lease or, with "write", a write lease, as an NFS
// server or Samba does for its clients; says "held" on standard output (or
// "refused: why" where the file system or the user may not take one); lets
// go when the system asks it to, as such a holder does, unless a third
// argument, "keep", says to hold on (as a holder that is slow to answer, for
// as long as the system lets it), or "again" says to take a new lease a
// millisecond after each one it lets go (as a client that opens the file
// again at once); and, when its standard input ends, says whether it was
// asked.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

int fd = -1;
bool keep = false;
volatile std::sig_atomic_t asked = 0;
volatile std::sig_atomic_t let_go = 0;

void on_break(int /*sig*/)
{
    asked = 1;
    if (!keep) {
        (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
        let_go = 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4)
        return 2;
    const bool write = argc >= 3 && std::string(argv[2]) == "write";
    keep = argc == 4 && std::string(argv[3]) == "keep";
    const bool again = argc == 4 && std::string(argv[3]) == "again";
    struct sigaction a = {};
    a.sa_handler = on_break;
    if (::sigaction(SIGIO, &a, nullptr) != 0)
        return 1;
    fd = ::open(argv[1], O_RDONLY);
    if (fd < 0)
        return 1;
    if (::fcntl(fd, F_SETLEASE, write ? F_WRLCK : F_RDLCK) != 0)
        std::printf("refused: %s\n", std::strerror(errno));
    else
        std::puts("held");
    if (std::fflush(stdout) != 0)
        return 1;
    char c;
    for (long n = 1; n != 0;) {
        // Taken back each millisecond until the system grants it, which it
        // does not while another open of the file is under way.
        pollfd in = {0, POLLIN, 0};
        if (again && let_go && ::poll(&in, 1, 1) == 0) {
            if (::fcntl(fd, F_SETLEASE, write ? F_WRLCK : F_RDLCK) == 0)
                let_go = 0;
            continue;
        }
        if ((n = ::read(0, &c, 1)) < 0 && errno != EINTR)
            return 1;
    }
    std::puts(asked ? "asked" : "not asked");
    return std::fflush(stdout) == 0 ? 0 : 1;
}
