// Records, profiles and reports on Windows: a folder named in Chinese works, CSV bytes are those
// written on Linux (no CR added), and a folder or a device (NUL) is refused at once and never
// replaced. Standard input from a file gives its lines and then its end.
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "ctl/os/Console.h"
#include "ctl/records/Csv.h"

using namespace qx71;

namespace {

// The first call only measures and the second fills. The length is passed explicitly, so no
// terminator is counted or stored; empty input gives n = 0 and an empty result.
std::wstring WideOf(const std::string& utf8) {
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// A fresh folder named in Chinese under the temporary folder, in UTF-8.
std::string ChineseFolder(const char* leaf) {
    wchar_t temp[MAX_PATH];
    const DWORD n = ::GetTempPathW(MAX_PATH, temp);
    // GetTempPathW returns the length without the terminator and the path ends in a backslash, so
    // the folder name can be appended directly.
    std::wstring wide(temp, n);
    wide += L"qx71-\x8BB0\x5F55-";  // 记录
    wide += WideOf(leaf);
    ::CreateDirectoryW(wide.c_str(), nullptr);
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    // A length of -1 makes size include the terminator, which the string must not count: hence
    // size - 1. The second call writes that last zero over the string's own terminator.
    std::string out(static_cast<std::size_t>(size - 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, out.data(), size, nullptr, nullptr);
    return out;
}

// True for folders as well as files; a failure to read the attributes counts as absence.
bool Exists(const std::string& path) {
    return ::GetFileAttributesW(WideOf(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(WindowsFiles, RecordsInAChineseFolderKeepTheirBytesAndTheirRows) {
    const std::string dir = ChineseFolder("csv");
    // A file left by an earlier run must go first: open keeps existing rows, and they would end up
    // in the byte comparison below.
    const std::string path = dir + "\\apply.csv";
    ::DeleteFileW(WideOf(path).c_str());
    {
        CsvFile f;
        ASSERT_EQ(f.open(path, {"time", "result"}), "");
        ASSERT_EQ(f.append({"t1", "PASS"}), "");
    }
    {
        // The first object is gone by now, so this open meets an existing file with the same
        // columns: it must add neither a second mark nor a second header.
        CsvFile f;
        ASSERT_EQ(f.open(path, {"time", "result"}), "");
        ASSERT_EQ(f.append({"t2", "FAIL"}), "");
    }
    std::string text;
    ASSERT_EQ(ReadTextFile(path, 1000, text), "");
    EXPECT_EQ(text, "\xEF\xBB\xBFtime,result\r\nt1,PASS\r\nt2,FAIL\r\n");
    CsvFile other;
    // Only the second column differs from the header in the file (ch1 against result), which is
    // enough for a refusal.
    EXPECT_NE(other.open(path, {"time", "ch1"}).find("holds other columns"), std::string::npos);
    ::DeleteFileW(WideOf(path).c_str());
}

TEST(WindowsFiles, AWholeFileIsReplacedInOneStep) {
    const std::string dir = ChineseFolder("replace");
    const std::string path = dir + "\\unit.profile";
    ASSERT_EQ(WriteTextFile(path, "old\n"), WriteResult::Written);
    ASSERT_EQ(ReplaceTextFile(path, "new\nlines\n"), WriteResult::Written);
    std::string text;
    ASSERT_EQ(ReadTextFile(path, 1000, text), "");
    EXPECT_EQ(text, "new\nlines\n");
    // The replacement must leave no file with the added .part ending beside the target.
    EXPECT_FALSE(Exists(path + ".part"));
    ::DeleteFileW(WideOf(path).c_str());
    EXPECT_NE(ReadTextFile(path, 1000, text).find("cannot read"), std::string::npos);
}

TEST(WindowsFiles, FoldersAndDevicesAreRefusedAtOnceAsFiles) {
    const std::string dir = ChineseFolder("refused");
    for (const std::string& path : {dir, std::string("NUL")}) {
        SCOPED_TRACE(path);
        const std::string reason = path + " is not a regular file";
        std::string text;
        EXPECT_TRUE(ReadTextFile(path, 1000, text).starts_with(reason));
        CsvFile csv;
        EXPECT_TRUE(csv.open(path, {"time"}).starts_with(reason));
        EXPECT_FALSE(csv.isOpen());
        EXPECT_TRUE(NotRegularFile(path).starts_with(reason));
        EXPECT_EQ(ReplaceTextFile(path, "x"), WriteResult::Failed);
    }
    EXPECT_TRUE(::GetFileAttributesW(WideOf(dir).c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    // A path where nothing exists passes with an empty reason, so a new file can still be created
    // there.
    EXPECT_EQ(NotRegularFile(dir + "\\absent"), "");
}

TEST(WindowsInput, AFileGivesItsLinesThenItsEnd) {
    const std::string path = ChineseFolder("input") + "\\readings.txt";
    ASSERT_EQ(WriteTextFile(path, "4.01\r\n8.03\r\n"), WriteResult::Written);
    // Binary mode stops the C runtime from turning CR LF into LF, which would break the comparison
    // of bytes below.
    std::FILE* f = ::_wfopen(WideOf(path).c_str(), L"rb");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(os::IsTerminalFd(::_fileno(f)));
    std::string got;
    os::Input last = os::Input::Nothing;
    // The bound of ten calls turns an end that is never reported into a failed expectation instead
    // of a hang.
    for (int i = 0; i < 10 && last != os::Input::End; ++i)
        last = os::ReadInput(::_fileno(f), got, 200);
    std::fclose(f);
    EXPECT_EQ(last, os::Input::End);
    EXPECT_EQ(got, "4.01\r\n8.03\r\n");
    ::DeleteFileW(WideOf(path).c_str());
}

}  // namespace
