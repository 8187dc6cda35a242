#pragma once
// Modal message boxes with an OK button. A message without a title of its own shows the
// application's title.
#include <QString>

#include "commands/Form.h"

class QWidget;

class MessageBoxPresenter : public IMessagePresenter {
  public:
    MessageBoxPresenter(QWidget* parent, QString appTitle)
        : parent_(parent), appTitle_(std::move(appTitle)) {}

    void ShowMessage(const std::string& text, MessageIcon icon, const std::string& title) override;

  private:
    QWidget* parent_;
    QString appTitle_;
};
