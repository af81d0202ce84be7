// A Windows helper of the end-to-end tests: holds the file named by its
// argument open the way the C runtime's fopen does (reading and writing
// shared, deletion not), says "held" on standard output, and lets go when its
// standard input ends. It stands for another program that has a stale test
// file open while casegen runs.

#include <cstdio>
#include <windows.h>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    HANDLE h =
        CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 1;
    if (std::puts("held") < 0 || std::fflush(stdout) != 0)
        return 1;
    while (std::getchar() != EOF) {}
    return CloseHandle(h) ? 0 : 1;
}
