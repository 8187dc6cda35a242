/*
 * Reads and writes the form's fields by turning a Field into an objectName and searching the
 * widget tree below the root on each call. No pointer to a control is kept, so none can go stale
 * when a control is replaced. A control that is not found gives an empty or neutral result in
 * place of an error.
 */
#include "WidgetFormFields.h"

#include <QComboBox>
#include <QLineEdit>

QString WidgetFormFields::ControlName(Field f) {
    switch (f) {
        case Field::CH1:
            return QStringLiteral("CH1");
        case Field::CH2:
            return QStringLiteral("CH2");
        case Field::NtcTemp:
            return QStringLiteral("NtcTemp");
        case Field::just1:
            return QStringLiteral("just1");
        case Field::just2:
            return QStringLiteral("just2");
        case Field::ADCOUT1_H:
            return QStringLiteral("ADCOUT1_H");
        case Field::ADCOUT1_L:
            return QStringLiteral("ADCOUT1_L");
        case Field::DACOUTDATA:
            return QStringLiteral("DACOUTDATA");
        case Field::DAC_FULL:
            return QStringLiteral("DAC_FULL");
        case Field::random_ID:
            return QStringLiteral("random_ID");
        case Field::fhGPRSaddr:
            return QStringLiteral("fhGPRSaddr");
        case Field::Slaveaddr:
            return QStringLiteral("Slaveaddr");
        case Field::DACch:
            return QStringLiteral("DACch");
        case Field::DAC_MODE:
            return QStringLiteral("DAC_MODE");
        case Field::sensor_type:
            return QStringLiteral("sensor_type");
        case Field::usart_PS:
            return QStringLiteral("usart_PS");
        case Field::usart_stop:
            return QStringLiteral("usart_stop");
        case Field::bt:
            return QStringLiteral("bt");
        case Field::ComboPort:
            return QStringLiteral("ComboPort");
    }
    return {};
}

// The type is part of the search: for a field that is a combo box this finds no text box, which is
// how text and setText tell the two kinds apart.
QLineEdit* WidgetFormFields::textBox(Field f) const {
    return root_.findChild<QLineEdit*>(ControlName(f), Qt::FindChildrenRecursively);
}

QComboBox* WidgetFormFields::list(Field f) const {
    return root_.findChild<QComboBox*>(ControlName(f), Qt::FindChildrenRecursively);
}

// A list's text is what it shows: the selected entry, or the edit text of an editable list.
std::string WidgetFormFields::text(Field f) const {
    if (auto* box = textBox(f))
        return box->text().toStdString();
    if (auto* combo = list(f))
        return combo->currentText().toStdString();
    return {};
}

// A list that is not editable ignores the call; its shown text changes through setListIndex. On an
// editable list the edit text changes, not the selected position.
void WidgetFormFields::setText(Field f, const std::string& value) {
    if (auto* box = textBox(f)) {
        box->setText(QString::fromStdString(value));
    } else if (auto* combo = list(f); combo && combo->isEditable()) {
        combo->setEditText(QString::fromStdString(value));
    }
}

// -1 means no selection as well as no such list.
int WidgetFormFields::listIndex(Field f) const {
    auto* combo = list(f);
    return combo ? combo->currentIndex() : -1;
}

bool WidgetFormFields::setListIndex(Field f, int index) {
    auto* combo = list(f);
    // With the two entries of DAC_MODE, -1, 0 and 1 pass, while 2 is refused and leaves the
    // control as it was.
    if (!combo || index < -1 || index >= combo->count())
        return false;
    combo->setCurrentIndex(index);
    // No selection also empties an editable list's edit field, even when nothing was selected
    // before and it still showed its initial text.
    if (index == -1 && combo->isEditable())
        combo->clearEditText();
    return true;
}

int WidgetFormFields::listCount(Field f) const {
    auto* combo = list(f);
    return combo ? combo->count() : 0;
}

// An empty result can mean a bad position, a missing list or an entry without text.
std::string WidgetFormFields::listItem(Field f, int index) const {
    auto* combo = list(f);
    if (!combo || index < 0 || index >= combo->count())
        return {};
    return combo->itemText(index).toStdString();
}
