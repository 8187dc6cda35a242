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

// The mode flags of a line as the driver keeps them (the termios fields; the rate apart).
struct LineModes {
    std::uint32_t iflag = 0;
    std::uint32_t oflag = 0;
    std::uint32_t cflag = 0;  // without the rate bits
    std::uint32_t lflag = 0;
};
// Sets the modes, every control character to 0 (a read returns what has arrived) and the rate in
// one request to the driver. Not through the C library's tcsetattr: some builds of it call a
// request that changes nothing the driver keeps a refusal, and a pseudo-terminal (which never keeps
// "parity on") asked for a parity it is already set to would look as if it refused it. The caller
// reads back what it needs to hold. False when the driver refuses.
bool WriteLineModes(int fd, const LineModes& modes, std::int32_t rate);
// The modes in force; false when they cannot be read.
bool ReadLineModes(int fd, LineModes& modes);
