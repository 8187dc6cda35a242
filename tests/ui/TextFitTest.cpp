// Every text that changes with the language, in each language, against the room its control gives
// it at the control's font. The window's geometry is fixed, so a longer caption or a narrower
// control fails here instead of being clipped on screen. Texts that stay the same in every
// language (CH1, 4~20MA/2~10V, numbers) are the layout's own business; tooltips and message boxes
// size themselves.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTranslator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Language.h"
#include "MainWindowLayout.h"
#include "WindowFixture.h"
#include "platform/Shell.h"
#include "ui/splash/frmSplash.h"

namespace {

// QLineEdit keeps this many pixels free on either side of its text.
constexpr int kLineEditMargin = 2;

// The one original text the fixed layout already clips in this style: "请选择" (42 px at 10.5 pt)
// in the 65-pixel output mode list, whose arrow leaves 38 px. The English text must still fit.
bool ClippedInTheOriginal(const char* name, UiLanguage language) {
    return language == UiLanguage::Chinese && std::string_view(name) == "DAC_MODE";
}

class NoShell : public IShellOpener {
  public:
    void ShellOpen(const std::string&, const std::string&, int) override {}
};

// Whether the English translation has an entry for this text: only those texts change with the
// language, and those are measured in both.
class TranslatedTexts {
  public:
    TranslatedTexts() { loaded_ = english_.load(QStringLiteral(":/i18n/qx71tool_en.qm")); }
    bool loaded() const { return loaded_; }
    bool contains(const char* context, const char* source) const {
        return source && *source && !english_.translate(context, source).isEmpty();
    }

  private:
    QTranslator english_;
    bool loaded_ = false;
};

int TextWidth(const QWidget& w, const QString& text) {
    return QFontMetrics(w.font()).horizontalAdvance(text);
}

int ButtonRoom(const QPushButton& button) {
    QStyleOptionButton opt;
    opt.initFrom(&button);
    opt.rect = button.rect();
    opt.text = button.text();
    return button.style()->subElementRect(QStyle::SE_PushButtonContents, &opt, &button).width();
}

// The room a list gives the text it shows: its edit field, less the line edit's own margins
// when the list is editable.
int ListRoom(const QComboBox& list) {
    QStyleOptionComboBox opt;
    opt.initFrom(&list);
    opt.rect = list.rect();
    opt.editable = list.isEditable();
    opt.frame = list.hasFrame();
    const QRect field = list.style()->subControlRect(QStyle::CC_ComboBox, &opt,
                                                     QStyle::SC_ComboBoxEditField, &list);
    return field.width() - (list.isEditable() ? 2 * kLineEditMargin : 0);
}

// Where the group draws its caption; it must lie inside the group and clear of its controls
// (the offsets group has its "Reset" button on the caption line).
void ExpectCaptionFits(const QGroupBox& group) {
    QStyleOptionGroupBox opt;
    opt.initFrom(&group);
    opt.rect = group.rect();
    opt.text = group.title();
    opt.textAlignment = group.alignment();
    opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    opt.lineWidth = 1;
    const QRect caption =
        group.style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, &group);
    SCOPED_TRACE(group.objectName().toStdString() + " \"" + group.title().toStdString() + "\"");
    EXPECT_GE(caption.width(), TextWidth(group, group.title()));
    EXPECT_TRUE(group.rect().contains(caption))
        << "caption " << caption.x() << "+" << caption.width() << " in " << group.width();
    for (const QWidget* child : group.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        EXPECT_FALSE(child->geometry().intersects(caption))
            << "caption runs into " << child->objectName().toStdString();
    }
}

void ExpectWithin(const QWidget& w, const QString& text, int room) {
    EXPECT_LE(TextWidth(w, text), room)
        << w.objectName().toStdString() << " \"" << text.toStdString() << "\"";
}

class TextFitTest : public WindowFixture, public ::testing::WithParamInterface<UiLanguage> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(translated.loaded());
        ASSERT_TRUE(Language::Install(GetParam()));
    }
    void TearDown() override { Language::Install(UiLanguage::Chinese); }

    TranslatedTexts translated;
};

TEST_P(TextFitTest, EveryTranslatedTextOfTheWindowFitsItsControl) {
    LoadWindow({1});
    window->show();  // lays out the lists' edit fields and the monitor's viewport
    const char* context = MainWindowLayout::kTranslationContext;
    int measured = 0;
    for (const ControlSpec& spec : MainWindowLayout::Controls()) {
        QWidget* w = control(spec.name);
        ASSERT_NE(w, nullptr) << spec.name;
        SCOPED_TRACE(spec.name);
        const bool textChanges = translated.contains(context, spec.text);
        switch (spec.kind) {
            case ControlKind::Group:
                if (textChanges) {
                    ExpectCaptionFits(*static_cast<QGroupBox*>(w));
                    ++measured;
                }
                break;
            case ControlKind::Label:
            case ControlKind::TitleLabel: {
                auto* label = static_cast<QLabel*>(w);
                if (textChanges) {
                    ExpectWithin(*label, label->text(), label->contentsRect().width());
                    ++measured;
                }
                break;
            }
            case ControlKind::Button: {
                auto* button = static_cast<QPushButton*>(w);
                if (textChanges) {
                    ExpectWithin(*button, button->text(), ButtonRoom(*button));
                    ++measured;
                }
                break;
            }
            case ControlKind::TextBox: {
                auto* box = static_cast<QLineEdit*>(w);
                if (textChanges) {
                    ExpectWithin(*box, box->text(),
                                 box->contentsRect().width() - 2 * kLineEditMargin);
                    ++measured;
                }
                break;
            }
            case ControlKind::Monitor: {
                auto* monitor = static_cast<QPlainTextEdit*>(w);
                if (!textChanges)
                    break;
                // Each notice on a line of its own, without wrapping.
                const int room =
                    monitor->viewport()->width() - 2 * int(monitor->document()->documentMargin());
                const QString text = QCoreApplication::translate(context, spec.text);
                for (const QString& line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
                    ExpectWithin(*monitor, line, room);
                ++measured;
                break;
            }
            case ControlKind::List:
            case ControlKind::EditableList: {
                auto* list = static_cast<QComboBox*>(w);
                const int room = ListRoom(*list);
                if (spec.kind == ControlKind::EditableList && textChanges &&
                    !ClippedInTheOriginal(spec.name, GetParam())) {
                    ExpectWithin(*list, list->currentText(), room);
                    ++measured;
                }
                for (int i = 0; i < int(spec.items.size()); ++i) {
                    if (translated.contains(context, spec.items[std::size_t(i)])) {
                        ExpectWithin(*list, list->itemText(i), room);
                        ++measured;
                    }
                }
                break;
            }
        }
    }
    // A table whose texts were all left unmarked would measure nothing and pass.
    EXPECT_GE(measured, 40);
}

TEST_P(TextFitTest, TheSplashTextsFit) {
    ManualClock splashClock;
    NoShell shell;
    frmSplash splash(splashClock, shell, [] {});
    ExpectCaptionFits(*splash.Frame1);
    ExpectWithin(*splash.Label1, splash.Label1->text(), splash.Label1->contentsRect().width());
}

// The texts really differ between the runs: English is in place in the English one.
TEST_P(TextFitTest, TheRunShowsItsLanguage) {
    LoadWindow({1});
    const QString read = control<QPushButton>("Command8")->text();
    EXPECT_EQ(read, GetParam() == UiLanguage::English ? QStringLiteral("Get")
                                                      : QString::fromUtf8("读取"));
}

// English in the desktop's Latin face, where "l" and "1" differ; Chinese in the form's Song face.
// Both at the form's sizes.
TEST_P(TextFitTest, EveryControlDrawsInItsLanguagesFaceAtTheFormsSize) {
    LoadWindow({1});
    const QString face = GetParam() == UiLanguage::English
                             ? QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()
                             : QString::fromUtf8(MainWindowLayout::kFontFace);
    EXPECT_EQ(window->font().family(), face);
    EXPECT_EQ(window->font().pointSizeF(), MainWindowLayout::kWindowPointSize);
    for (const ControlSpec& spec : MainWindowLayout::Controls()) {
        SCOPED_TRACE(spec.name);
        const QFont font = control(spec.name)->font();
        EXPECT_EQ(font.family(), face);
        EXPECT_EQ(font.pointSizeF(), spec.pointSize == MainWindowLayout::kWindowFont
                                         ? MainWindowLayout::kWindowPointSize
                                         : spec.pointSize);
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, TextFitTest,
                         ::testing::Values(UiLanguage::Chinese, UiLanguage::English),
                         [](const auto& info) {
                             return info.param == UiLanguage::English ? "English" : "Chinese";
                         });

}  // namespace
