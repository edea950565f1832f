// Waits to be ended, under whatever name its copy has; ends by itself after 30 s. With the argument
// "other-user", run as root, it first becomes an unprivileged user that still owns its /proc entry.

#include <sys/prctl.h>
#include <unistd.h>

#include <cstring>

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "other-user") == 0 && ::geteuid() == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::prctl(PR_SET_DUMPABLE, 1) != 0)
            return 2;
    }
    for (int i = 0; i < 300; ++i)
        ::usleep(100 * 1000);
    return 3;
}
