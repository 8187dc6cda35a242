#pragma once
// What the command, decoding and detection logic sees of the main window: its value fields by
// name, the traffic monitor and modal message boxes. The window binds these to its widgets; tests
// and the fuzzers use the plain FieldModel.
#include <string>

enum class Field {
    // text boxes
    CH1,
    CH2,
    NtcTemp,
    just1,
    just2,
    ADCOUT1_H,
    ADCOUT1_L,
    DACOUTDATA,
    DAC_FULL,
    random_ID,
    fhGPRSaddr,
    Slaveaddr,
    // drop-down lists (selection by position, -1 = none)
    DACch,
    DAC_MODE,
    sensor_type,
    usart_PS,
    usart_stop,
    bt,
    ComboPort,
};

// The drop-down lists are the fields from DACch on.
constexpr bool IsListField(Field f) {
    return f >= Field::DACch;
}

class IFormFields {
  public:
    virtual ~IFormFields() = default;
    virtual std::string text(Field f) const = 0;
    virtual void setText(Field f, const std::string& value) = 0;
    virtual int listIndex(Field f) const = 0;
    // False, with the selection unchanged, when the list has no such position; -1 clears it.
    virtual bool setListIndex(Field f, int index) = 0;
    virtual int listCount(Field f) const = 0;
    virtual std::string listItem(Field f, int index) const = 0;
};

class IMonitor {
  public:
    virtual ~IMonitor() = default;
    // Appends text and a line break (CR LF) to the traffic monitor.
    virtual void AddMonitorLine(const std::string& text) = 0;
};

enum class MessageIcon { None, Information };

class IMessagePresenter {
  public:
    virtual ~IMessagePresenter() = default;
    // Modal box with an OK button; an empty title means the application's title.
    virtual void ShowMessage(const std::string& text, MessageIcon icon,
                             const std::string& title = {}) = 0;
};
