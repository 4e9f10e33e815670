#pragma once

// What tests of the shared state need: a preferences folder of their own and Libraries at its start
// values, for as long as the object lives; and a file's bytes for byte-by-byte checks.

#include "store/libraries.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

namespace qmk::test {

// The whole file, or "<missing>" when it cannot be read.
inline QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

class FreshPreferences {
public:
    FreshPreferences() : savedConfig_(qgetenv("XDG_CONFIG_HOME"))
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(prefs_.path()));
        Libraries::restoreInitialValues();
    }
    ~FreshPreferences()
    {
        Libraries::restoreInitialValues();
        qputenv("XDG_CONFIG_HOME", savedConfig_);
    }
    FreshPreferences(const FreshPreferences&) = delete;
    FreshPreferences& operator=(const FreshPreferences&) = delete;

    bool isValid() const { return prefs_.isValid(); }
    QString path() const { return prefs_.path(); }

private:
    QTemporaryDir prefs_;
    QByteArray savedConfig_;
};

}  // namespace qmk::test
