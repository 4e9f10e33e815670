// The main of every test program: an offscreen application, a preferences folder of its own, the
// platform fakes, and a last-chance handler that fails the test it catches an error in.

#include "test_support.h"

#include "platform/guardedapplication.h"
#include "store/filetypes.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace qmk::test {
void recordUnhandledError(const ErrorReport& report);
}

namespace {

class FreshFakes : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override
    {
        qmk::test::resetFakes();
        // A test may have replaced the hook; every test starts with the recorder.
        qmk::setLastChanceHook(&qmk::test::recordUnhandledError);
        qmk::test::takeUnhandledErrors();
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        for (const qmk::ErrorReport& r : qmk::test::takeUnhandledErrors())
            ADD_FAILURE() << "Unhandled error in " << r.module.toStdString() << ": "
                          << r.typeName.toStdString() << ": " << r.message.toStdString();
    }
};

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir prefs;
    if (!prefs.isValid())
        return 2;
    setenv("XDG_CONFIG_HOME", QFile::encodeName(prefs.path()).constData(), 1);

    FileTypes::registerTypes();
    qmk::GuardedApplication app(argc, argv);
    qmk::setLastChanceHook(&qmk::test::recordUnhandledError);
    qmk::test::resetFakes();
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshFakes);
    return RUN_ALL_TESTS();
}
