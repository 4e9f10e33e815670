// The system's message boxes stay within the screen, their buttons in reach, however long their text.

#include "common/test_support.h"

#include "platform/services.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

namespace qmk {
void installProductionServices();
}

namespace qmk::test {
namespace {

// What the box looked like once shown, before it is closed.
struct Shown {
    bool seen = false;
    QRect box;
    QRect okButton;
    QString informative;
    QString details;
};

// Queues a zero-delay timer, then calls show(); the timer fires inside the box's modal event loop,
// records the active QMessageBox's frame, accept button and texts, and closes it with done(0) so
// show() returns. If the active modal widget is no QMessageBox, seen stays false.
Shown showAndClose(const std::function<void()>& show)
{
    Shown shown;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        shown.seen = true;
        shown.box = box->frameGeometry();
        const QList<QAbstractButton*> buttons = box->buttons();
        for (QAbstractButton* b : buttons)
            if (box->buttonRole(b) == QMessageBox::AcceptRole)
                shown.okButton = QRect(b->mapToGlobal(QPoint(0, 0)), b->size());
        shown.informative = box->informativeText();
        shown.details = box->detailedText();
        box->done(0);
    });
    show();
    return shown;
}

TEST(MessageBox, ALongTextFitsTheScreenAndKeepsItsWholeTextUnderDetails)
{
    installProductionServices();
    // 1,500 lines with a zero-padded five-digit index, e.g. i = 7 gives "ws00007.adb" and
    // "-100007".
    QString many;
    for (int i = 1; i <= 1500; ++i)
        many += QStringLiteral("\"ws%1.adb\" (now \".consolidating-7a-%2.claimed\") is claimed by a compression that no "
                               "usable consolidation journal accounts for.\n")
                    .arg(i, 5, 10, QLatin1Char('0'))
                    .arg(100000 + i);
    // A single 20,000-character line with no break to wrap at.
    const QString oneLine = QString(20000, u'x');
    const struct {
        const char* what;
        QString text;
        bool cut;
    } cases[] = {
        {"short", QStringLiteral("Title\n\nA line or two."), false},
        {"1,500 lines", QStringLiteral("Title\n\n") + many, true},
        {"one endless line", QStringLiteral("Title\n\n") + oneLine, true},
    };
    // Available geometry leaves out panels and docks, so the box and its OK button must fit within
    // it.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Shown shown = showAndClose([&] { dialogs().messageBox(c.text, nullptr); });
        ASSERT_TRUE(shown.seen);
        EXPECT_LE(shown.box.height(), screen.height());
        EXPECT_TRUE(screen.contains(shown.okButton)) << shown.okButton.y() << " of " << screen.height();
        // Details are filled exactly when the text was cut.
        EXPECT_EQ(!shown.details.isEmpty(), c.cut);
        if (c.cut)
            EXPECT_EQ(shown.details, c.text.mid(c.text.indexOf(u'\n') + 1).trimmed());
        else
            EXPECT_EQ(shown.informative, QStringLiteral("A line or two."));
    }
    // The alert path gets the same long text as its explanation; only its height is checked.
    const Shown alert = showAndClose([&] {
        AlertSpec spec;
        spec.message = QStringLiteral("Title");
        spec.explanation = many;
        spec.buttons = {QStringLiteral("OK")};
        dialogs().alert(spec, nullptr);
    });
    ASSERT_TRUE(alert.seen);
    EXPECT_LE(alert.box.height(), screen.height());
}

}  // namespace
}  // namespace qmk::test
