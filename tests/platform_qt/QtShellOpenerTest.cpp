/*
 * Checks which URLs the opener hands to the desktop, using a recorder registered as the handler
 * for http, https and file. Each ShellOpen call ends in the recorder's list, where the test
 * compares the URL, or finds nothing for empty text.
 */
#include "platform/qt/QtShellOpener.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QUrl>

namespace {

// Stands in for the desktop's handlers, so nothing is really opened.
class UrlRecorder : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> opened;
  public slots:
    void open(const QUrl& url) { opened.append(url); }
};

class QtShellOpenerTest : public ::testing::Test {
  protected:
    // Qt calls the handler by its slot name, so the string must match the recorder's slot.
    QtShellOpenerTest() {
        for (const char* scheme : {"http", "https", "file"})
            QDesktopServices::setUrlHandler(scheme, &recorder_, "open");
    }
    // Handlers are registered for the whole process, so they are removed here, before recorder_ is
    // destroyed.
    ~QtShellOpenerTest() override {
        for (const char* scheme : {"http", "https", "file"})
            QDesktopServices::unsetUrlHandler(scheme);
    }

    UrlRecorder recorder_;
    QtShellOpener opener_;
};

}  // namespace

TEST_F(QtShellOpenerTest, WebAddress_GoesToTheDefaultHandlerUnchanged) {
    opener_.ShellOpen("http://www.lumeran.com/", "", 4);

    ASSERT_EQ(recorder_.opened.size(), 1);
    EXPECT_EQ(recorder_.opened[0], QUrl("http://www.lumeran.com/"));
}

TEST_F(QtShellOpenerTest, RelativeDocument_IsFoundInTheGivenDirectory) {
    QTemporaryDir dir;
    QFile file(dir.filePath("readme.txt"));
    // The empty file has to exist for the relative name to be found.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    opener_.ShellOpen("readme.txt", dir.path().toStdString(), 4);

    ASSERT_EQ(recorder_.opened.size(), 1);
    EXPECT_EQ(recorder_.opened[0], QUrl::fromLocalFile(dir.filePath("readme.txt")));
}

TEST_F(QtShellOpenerTest, EmptyText_OpensNothing) {
    opener_.ShellOpen("", "", 4);

    EXPECT_TRUE(recorder_.opened.isEmpty());
}

#include "QtShellOpenerTest.moc"
