#pragma once

// A preferences folder of its own for every store test, and the shared state back at its start values.

#include "common/prefs_fixture.h"
#include "store/libraries.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qmk::test {

// Everything Libraries holds, to check that an operation changed nothing, or exactly what it should.
struct LibrariesSnapshot {
    QString prefsFile = Libraries::prefsFile;
    bool setNetworking = Libraries::setNetworking;
    QString sysAccess = Libraries::sysAccess;
    QStringList users = Libraries::users;
    bool auditing = Libraries::auditing;
    QStringList presets = Libraries::presets;
    bool showPasswords = Libraries::showPasswords;
    bool requireLogin = Libraries::requireLogin;
    QString lastConsolidation = Libraries::lastConsolidation;
    bool changedDB = Libraries::changedDB;
    QString requiredVersion = Libraries::requiredVersion;
    QStringList availableVersions = Libraries::availableVersions;
    QStringList unlistedUsers = Libraries::unlistedUsers;

    bool operator==(const LibrariesSnapshot&) const = default;
};


// Names in a folder, hidden files included.
inline QStringList folderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(prefs_.isValid());
    }
    QString prefsFolder() const { return prefs_.path(); }
    QString local() const { return prefs_.path() + QStringLiteral("/Quillmark Data"); }
    QString localFile(const char* name) const { return local() + u'/' + QLatin1String(name); }
    // A folder outside the preferences folder, standing for a shared data folder.
    QString shared(const QString& name = QStringLiteral("Quillmark Data")) const
    {
        const QString path = other_.path() + u'/' + name;
        QDir().mkpath(path);
        return path;
    }

private:
    FreshPreferences prefs_;
    QTemporaryDir other_;
};

}  // namespace qmk::test
