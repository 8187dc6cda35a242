// The hook through which the core's words reach the user: the texts as written without a
// translator, the translator's answer with one, and markers filled in one pass.
#include <gtest/gtest.h>

#include <string>

#include "commands/UiText.h"

namespace {

TEST(UiText, WithoutTranslator_TextAsWritten) {
    UiText::SetTranslator({});
    EXPECT_EQ(UiText::Tr("RequestCycle", "串口未打开!"), "串口未打开!");
}

TEST(UiText, Translator_GetsContextAndSource_UntilRemoved) {
    UiText::SetTranslator([](const char* context, const char* source) {
        return std::string(context) + "|" + source;
    });
    EXPECT_EQ(UiText::Tr("RequestCycle", "发送: "), "RequestCycle|发送: ");
    UiText::SetTranslator({});
    EXPECT_EQ(UiText::Tr("RequestCycle", "发送: "), "发送: ");
}

TEST(UiText, Arg_FillsMarkersInOnePass) {
    struct Case {
        const char* name;
        const char* text;
        std::initializer_list<std::string> args;
        const char* expected;
    };
    const Case cases[] = {
        {"in order", "COM-%1, 波特率 = %2", {"3", "9600"}, "COM-3, 波特率 = 9600"},
        {"out of order", "%2 then %1", {"a", "b"}, "b then a"},
        {"a marker twice", "%1-%1", {"x"}, "x-x"},
        {"a value holding a marker is not scanned again", "%1 %2", {"%2", "y"}, "%2 y"},
        {"a marker without a value stays", "%1 %3", {"x"}, "x %3"},
        {"a lone percent sign and %0 stay", "100% %0 %", {"x"}, "100% %0 %"},
        {"no markers", "检测完成!", {}, "检测完成!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UiText::Arg(c.text, c.args), c.expected);
    }
}

}  // namespace
