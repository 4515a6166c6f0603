// A program that only waits to be ended: a running image for the process count and for
// replacing a program file while it runs.
#include <windows.h>

int main() {
    Sleep(INFINITE);
    return 0;
}
