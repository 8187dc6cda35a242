#pragma once
// The window's value fields as plain data, holding the texts and list items of the window design.
// The command and decoder tests and the fuzzers run against it; the window's own tests use it as
// the reference for the initial state of its controls.
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "commands/Form.h"

inline constexpr std::size_t kFieldCount = static_cast<std::size_t>(Field::ComboPort) + 1;

class FieldModel : public IFormFields {
  public:
    FieldModel();

    std::string text(Field f) const override;
    void setText(Field f, const std::string& value) override;
    int listIndex(Field f) const override;
    bool setListIndex(Field f, int index) override;
    int listCount(Field f) const override;
    std::string listItem(Field f, int index) const override;

    // Replaces a list's items (the port list is filled at load); the list loses its selection.
    void setListItems(Field f, std::vector<std::string> items);

  private:
    struct Slot {
        std::string text;  // of a list: what an editable drop-down shows with nothing selected
        std::vector<std::string> items;
        int index = -1;
    };
    Slot& slot(Field f) { return slots_[static_cast<std::size_t>(f)]; }
    const Slot& slot(Field f) const { return slots_[static_cast<std::size_t>(f)]; }

    std::array<Slot, kFieldCount> slots_;
};
