#pragma once
// The window's value fields as the command and decoding logic sees them: text boxes by their text,
// lists by the selected position. Controls are looked up by objectName under the given root.
#include <QString>

#include "commands/Form.h"

class QComboBox;
class QLineEdit;
class QWidget;

class WidgetFormFields : public IFormFields {
  public:
    explicit WidgetFormFields(QWidget& root) : root_(root) {}

    // The control's objectName, which is also the enumerator's name.
    static QString ControlName(Field f);

    std::string text(Field f) const override;
    void setText(Field f, const std::string& value) override;
    int listIndex(Field f) const override;
    bool setListIndex(Field f, int index) override;
    int listCount(Field f) const override;
    std::string listItem(Field f, int index) const override;

  private:
    QLineEdit* textBox(Field f) const;
    QComboBox* list(Field f) const;

    QWidget& root_;
};
