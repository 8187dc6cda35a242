/*
 * Keeps the form's fields in memory, one slot per Field value, with a text, list items and a
 * selected position. The constructor sets the initial state; afterwards the setters change one
 * slot at a time. Text and selection are stored apart, and text() decides which of the two a
 * caller sees.
 */
#include "FieldModel.h"

// The initial texts are built as strings and moved in: GCC 12 at -O3 reports a false -Wrestrict
// overlap inside std::string when a literal is assigned to these empty strings.
FieldModel::FieldModel() {
    slot(Field::just1).text = std::string("0");
    slot(Field::just2).text = std::string("0");
    slot(Field::NtcTemp).text = std::string("0");
    slot(Field::Slaveaddr).text = std::string("0");
    slot(Field::fhGPRSaddr).text = std::string("1");

    slot(Field::DACch).items = {"CH1", "CH2"};
    slot(Field::DAC_MODE).items = {"0~20MA/0~10V", "4~20MA/2~10V"};
    // Seen through text() while the list has no selection, which is how each slot starts.
    slot(Field::DAC_MODE).text = std::string("请选择");
    slot(Field::sensor_type).items = {"PT100", "PT1000", "K", "J", "R",  "S",
                                      "T",     "E",      "B", "N", "RES"};
    slot(Field::sensor_type).text = std::string("请选择");
    slot(Field::usart_PS).items = {"NONE", "ODD", "EVEN"};
    slot(Field::usart_stop).items = {"1.0", "1.5", "2.0"};
    slot(Field::bt).items = {"300",   "600",   "1200",  "2400",  "4800",  "9600",
                             "19200", "38400", "43000", "56000", "57600", "115200"};
}

std::string FieldModel::text(Field f) const {
    const Slot& s = slot(f);
    // A selected item hides the stored text of a list, which shows again once the selection is
    // cleared. Indexing is in range because setListIndex checks the position and setListItems
    // resets it.
    if (IsListField(f) && s.index >= 0)
        return s.items[static_cast<std::size_t>(s.index)];
    return s.text;
}

void FieldModel::setText(Field f, const std::string& value) {
    slot(f).text = value;
}

int FieldModel::listIndex(Field f) const {
    return slot(f).index;
}

bool FieldModel::setListIndex(Field f, int index) {
    Slot& s = slot(f);
    // The size is cast to int because -1 compared with an unsigned size would count as a huge
    // number.
    if (index < -1 || index >= static_cast<int>(s.items.size()))
        return false;
    s.index = index;
    return true;
}

int FieldModel::listCount(Field f) const {
    return static_cast<int>(slot(f).items.size());
}

std::string FieldModel::listItem(Field f, int index) const {
    const Slot& s = slot(f);
    // An index outside the list, -1 included, gives an empty string.
    if (index < 0 || index >= static_cast<int>(s.items.size()))
        return {};
    return s.items[static_cast<std::size_t>(index)];
}

void FieldModel::setListItems(Field f, std::vector<std::string> items) {
    Slot& s = slot(f);
    s.items = std::move(items);
    // The old position could lie beyond the new items, and text() indexes without a check of its
    // own.
    s.index = -1;
}
