/*
 * Turns the text into a URL, a bare host name becoming a web address, and ignores empty or invalid
 * input without asking the desktop.
 */
#include "QtShellOpener.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

void QtShellOpener::ShellOpen(const std::string& file, const std::string& directory,
                              int /*showMode*/) {
    if (file.empty())
        return;
    const QUrl url =
        QUrl::fromUserInput(QString::fromStdString(file), QString::fromStdString(directory));
    if (!url.isValid())
        return;
    QDesktopServices::openUrl(url);
}
