/*
 * Copies the library's rates into one shared table and finds a rate's code by linear search; until
 * the copy has run, the table holds zeros and every positive rate gives -1.
 */
#include "Global.h"

#include <algorithm>

#include "platform/SerialLib.h"

namespace Global {

std::array<std::int32_t, kRateCount> RateTable{};

namespace {
bool RateTableFilled = false;
}  // namespace

void FillRateTable() {
    if (RateTableFilled)
        return;
    const auto rates = ISerialLib::RateCodes();
    // A longer list is cut to the table's size; a shorter one leaves zeros at the end.
    const auto n = std::min<std::size_t>(rates.size(), RateTable.size());
    std::copy_n(rates.begin(), n, RateTable.begin());
    RateTableFilled = true;
}

std::int32_t GetBaudCode(std::int32_t rate) {
    for (std::size_t code = 0; code < RateTable.size(); ++code) {
        if (RateTable[code] == rate)
            return static_cast<std::int32_t>(code);
    }
    return -1;
}

}  // namespace Global
