#pragma once
// Line rate of a terminal device as a plain number of bit/s, including rates that have no
// B-constant (43000 and 56000 are among the module's). Kept apart from <termios.h>: the kernel's
// own termios structure that carries such rates cannot share a translation unit with the C
// library's.
#include <cstdint>

// The rate the device is set to, or -1 when it cannot be read.
std::int32_t ReadLineRate(int fd);
// Sets input and output rate, leaving every other setting as it is. False on failure.
bool WriteLineRate(int fd, std::int32_t rate);
