/*
 * Shows each message in a box of its own and returns only once the user dismisses it; just
 * Information gets an icon.
 */
#include "MessageBoxPresenter.h"

#include <QMessageBox>

void MessageBoxPresenter::ShowMessage(const std::string& text, MessageIcon icon,
                                      const std::string& title) {
    QMessageBox box(
        icon == MessageIcon::Information ? QMessageBox::Information : QMessageBox::NoIcon,
        title.empty() ? appTitle_ : QString::fromStdString(title), QString::fromStdString(text),
        QMessageBox::Ok, parent_);
    box.exec();
}
