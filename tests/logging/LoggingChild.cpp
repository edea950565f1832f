// A program for the logging tests, run under a name of the test's choosing.
//   idle         waits to be ended; ends by itself after 30 s
//   other-user   as idle, run as root: first becomes an unprivileged user that still owns its /proc entry
//   user-name U  run as root: becomes the user id U and prints the user name the loggers would send

#include "logging/LogTest.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "idle";
    if (std::strcmp(mode, "user-name") == 0) {
        const uid_t uid = argc > 2 ? uid_t(std::strtoul(argv[2], nullptr, 10)) : 0;
        if (::setgid(uid) != 0 || ::setuid(uid) != 0)
            return 2;
        std::printf("[%s]\n", vorn::osUserName().toUtf8().constData());
        return 0;
    }
    if (std::strcmp(mode, "other-user") == 0 && ::geteuid() == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::prctl(PR_SET_DUMPABLE, 1) != 0)
            return 2;
    }
    for (int i = 0; i < 300; ++i)
        ::usleep(100 * 1000);
    return 3;
}
