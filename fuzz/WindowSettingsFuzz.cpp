// The window's settings file as qx71ctl reads it on Windows, whatever is in it: no crash, a
// remembered position only as a plain number, and a ComPort line appended to a file that is not
// damaged wins over anything before it.
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "ctl/ports/WindowSettings.h"

using namespace qx71;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int position = RememberedPositionFromIni(text);
    FUZZ_CHECK(position >= 0 && position <= 10009);
    (void)IniValue(text, "Ports", "COM3");

    const auto appended = IniValue(text + "\n[config]\ncomport = 7 ; last\n", "Config", "ComPort");
    FUZZ_CHECK(!appended || *appended == "7");
    return 0;
}
