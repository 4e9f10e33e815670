/*
 * Checks the change-password sheet's rules through its fields and the Return and Escape keys, with
 * the stored password in Libraries::sysAccess and messages and beeps taken by the fake dialogs.
 * Each case opens a fresh sheet with "Current" stored.
 */
#include "signin_fixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

namespace qmk::test {
namespace {

using WinChangePasswordTest = SignInTest;

const QString kIncorrect = QStringLiteral(
    "Incorrect Password\n\nIn order to change your password, you must first correctly enter your existing password. "
    "Please try entering your existing password again.");
const QString kMismatch = QStringLiteral(
    "Passwords Don't Match\n\nPlease carefully re-enter the new password into the two password fields. These two "
    "fields must match before the password can be changed.");
const QString kSuccess = QStringLiteral("Your Password Was Successfully Changed");

TEST_F(WinChangePasswordTest, ChangeRulesAndTheirMessages)
{
    struct Case {
        QString current, first, confirm;
        QString messageStart;  // the message box's text begins with this
        bool changed;
        const char* focus;  // the field given back for retyping, or nothing
    };
    // 184 characters, refused as too long.
    const QString tooLong(184, u'x');
    // Both comparisons ignore letter case: "cURRENT" matches "Current" and "nEXT" matches "Next",
    // and the first new field's text is stored. An empty or wrong current password is refused
    // before the new ones are checked.
    const Case cases[] = {
        {"cURRENT", "Next", "nEXT", kSuccess, true, nullptr},
        {"Current", "Current", "current", kSuccess, true, nullptr},
        {"wrong", "a", "b", kIncorrect, false, "fldOldPass"},
        {"", "Next", "Next", kIncorrect, false, "fldOldPass"},
        {"Current", "Next", "Nexd", kMismatch, false, "fldNewPass1"},
        {"Current", "", "", "Password Is Empty\n\n", false, "fldNewPass1"},
        {"Current", tooLong, tooLong, "Password Too Long\n\n", false, "fldNewPass1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.current + " / " + c.first + " / " + c.confirm).toStdString());
        Libraries::sysAccess = QStringLiteral("Current");
        fakeDialogs().messages.clear();
        fakeDialogs().beeps = 0;
        QPointer<winChangePassword> sheet = winChangePassword::instance();
        sheet->show();
        sheet->fldOldPass->setText(c.current);
        sheet->fldNewPass1->setText(c.first);
        sheet->fldNewPass2->setText(c.confirm);
        // Return in the confirm field starts the change.
        QTest::keyClick(sheet->fldNewPass2, Qt::Key_Return);

        ASSERT_EQ(fakeDialogs().messages.size(), 1);
        EXPECT_TRUE(fakeDialogs().messages.front().startsWith(c.messageStart)) << fakeDialogs().messages.front().toStdString();
        // The stored password changes only on success, and each refusal beeps once.
        EXPECT_EQ(Libraries::sysAccess, c.changed ? c.first : QStringLiteral("Current"));
        EXPECT_EQ(fakeDialogs().beeps, c.changed ? 0 : 1);
        if (c.changed) {
            // On success the sheet is closed and no longer the current instance.
            EXPECT_EQ(winChangePassword::existing(), nullptr);
            EXPECT_FALSE(sheet && sheet->isVisible());
        } else {
            ASSERT_TRUE(sheet);
            EXPECT_TRUE(sheet->isVisible());
            auto* field = sheet->findChild<QLineEdit*>(QString::fromLatin1(c.focus));
            EXPECT_EQ(sheet->focusWidget(), field);
            // The field to retype gets the focus with all of its text selected.
            EXPECT_EQ(field->selectedText(), field->text());
            // Nothing is cleared by a refusal.
            EXPECT_EQ(sheet->fldNewPass2->text(), c.confirm);
            // Deleted here so the next case gets a new sheet from instance().
            delete sheet;
        }
        // Runs deletions queued when a successful change closed the sheet.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The sheet itself writes no file.
    EXPECT_FALSE(QFile::exists(Libraries::dataFile(".system-stack.dat")));
}

TEST_F(WinChangePasswordTest, EscapeCancelsAndTheNextSheetStartsEmpty)
{
    Libraries::sysAccess = QStringLiteral("Current");
    QPointer<winChangePassword> sheet = winChangePassword::instance();
    sheet->show();
    sheet->fldOldPass->setText(QStringLiteral("Current"));
    sheet->fldNewPass1->setText(QStringLiteral("Next"));
    sheet->fldNewPass2->setText(QStringLiteral("Next"));
    // Escape cancels: nothing is stored and no message is shown.
    QTest::keyClick(sheet->fldOldPass, Qt::Key_Escape);
    EXPECT_EQ(Libraries::sysAccess, "Current");
    EXPECT_TRUE(fakeDialogs().messages.isEmpty());
    EXPECT_EQ(winChangePassword::existing(), nullptr);
    // The closed sheet is deleted later, so the pending deletion must run before the QPointer goes
    // null.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(sheet.isNull());

    // A new sheet, so none of the text typed before is left.
    winChangePassword* next = winChangePassword::instance();
    EXPECT_TRUE(next->fldOldPass->text().isEmpty());
    EXPECT_TRUE(next->fldNewPass1->text().isEmpty());
    EXPECT_TRUE(next->fldNewPass2->text().isEmpty());
}

}  // namespace
}  // namespace qmk::test
