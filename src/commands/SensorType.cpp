/*
 * Converts a list position to its sensor code by index, and back by scanning the same table: 2
 * gives 0x10, 0x10 gives 2.
 */
#include "SensorType.h"

void ListIndex_to_type(std::uint8_t intype, std::uint8_t& outData) {
    if (intype < kSensorTypeCodes.size())
        outData = kSensorTypeCodes[intype];
}

void type_to_ListIndex(std::uint8_t intype, std::int16_t& outData) {
    outData = -1;
    for (std::size_t i = 0; i < kSensorTypeCodes.size(); ++i) {
        if (kSensorTypeCodes[i] == intype)
            outData = static_cast<std::int16_t>(i);
    }
}
