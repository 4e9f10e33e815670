// What a consolidation changed besides its own new file and removed names is read by the next reload,
// even where a count of the folder's names cannot tell it.

#include "mainwindow/winmain_fixture.h"

#include "audit/auditfile.h"
#include "audit/auditfolder.h"
#include "audit/consolidation.h"
#include "fixtures/auditfolder.h"

#include <QStackedWidget>

#include <fcntl.h>
#include <unistd.h>

namespace qmk::test {
namespace {

class ConsolidationReloadTest : public MainWindowTest {};

TEST_F(ConsolidationReloadTest, RecordsMovedToANewFileAreReadEvenWhenTheCountOfNamesStaysTheSame)
{
    const QString folder = auditFolderIn(Libraries::dataFolder());
    ASSERT_TRUE(QDir().mkpath(folder));
    fixtures::appendAuditRecords(folder + "/a.adb", {"Smith{==}M1{==}2026-11-01 09:00:00 -- one{==}Ann{==}Matter Basic"});
    fixtures::appendAuditRecords(folder + "/b.adb", {"Jones{==}M2{==}2026-11-02 09:00:00 -- two{==}Bob{==}Payment"});
    QFile notes(folder + "/notes.txt");
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.close();
    // A writer that held a.adb open adds to it once it is merged: that record moves to a file of its
    // own. Meanwhile another child goes, so that the folder holds as many names as the run counts.
    const int held = ::open(QFile::encodeName(folder + "/a.adb").constData(), O_WRONLY | O_APPEND);
    ASSERT_GE(held, 0);
    const QByteArray late = encodeAuditRecord(QStringLiteral("Smith{==}M1{==}2026-11-03 09:00:00 -- late{==}Ann{==}Payment"));
    Libraries::lastConsolidation.clear();
    winMain* w = winMain::instance();
    w->consolidationHooks.reached = [&](ConsolidationPoint at) {
        if (at == ConsolidationPoint::Writing) {
            EXPECT_EQ(::write(held, late.constData(), size_t(late.size())), late.size());
            QFile::remove(folder + "/notes.txt");
        }
    };
    w->PagePanel1->setCurrentIndex(winMain::kAuditingPage);
    ASSERT_TRUE(waitFor([&] { return !Libraries::lastConsolidation.isEmpty() && !w->stillConsolidating; }));
    ::close(held);
    w->consolidationHooks.reached = nullptr;
    // The next check finds a difference and reloads.
    EXPECT_NE(w->fileCount, auditFolderChildCount(folder));
}

}  // namespace
}  // namespace qmk::test
