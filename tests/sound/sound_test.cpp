#include "resources/sound.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <stdexcept>

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST(Sound, UnlockIsFoundInTheResourcesFolderBesideTheProgramAndPlaysSilentlyWithoutAudio)
{
    qmk::Sound* sound = unlock();
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(QDir::cleanPath(sound->path()),
              QDir::cleanPath(QCoreApplication::applicationDirPath() + "/resources/unlock.aif"));
    EXPECT_EQ(unlock(), sound);
    // The test machine has no audio device: playing must neither raise nor report an error. A sound of
    // the test's own is played, so that its player and the audio threads behind it are gone again
    // before the program ends.
    std::unique_ptr<qmk::Sound> own = qmk::Sound::open(sound->path());
    ASSERT_NE(own, nullptr);
    own->play();
    QCoreApplication::processEvents();
    own->play();
    QCoreApplication::processEvents();
    own.reset();
    QCoreApplication::processEvents();
}

TEST(Sound, IsLookedForOncePerRunWhateverTheOutcome)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeFile(dir.filePath("notsound.aif"), "just some text, not a sound at all");
    QFile::copy(QCoreApplication::applicationDirPath() + "/resources/unlock.aif",
                dir.filePath("unlock.aif"));

    struct Case {
        const char* what;
        QString folder;
        QString file;
        bool found;
    };
    const Case cases[] = {
        {"no resources folder", QString(), "unlock.aif", false},
        {"file missing", dir.path(), "missing.aif", false},
        {"file is no sound", dir.path(), "notsound.aif", false},
        {"sound present", dir.path(), "unlock.aif", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int located = 0;
        qmk::SoundHolder holder(c.file, [&] {
            ++located;
            return c.folder;
        });
        qmk::Sound* first = holder.get();
        EXPECT_EQ(first != nullptr, c.found);
        // Even when the file turns up later, a failed first attempt is final.
        writeFile(dir.filePath("missing.aif"), QByteArray());
        EXPECT_EQ(holder.get(), first);
        EXPECT_EQ(holder.get(), first);
        EXPECT_EQ(located, 1);
        QFile::remove(dir.filePath("missing.aif"));
    }
}

TEST(Sound, ErrorWhileLocatingReachesTheCallerOnceThenNone)
{
    int located = 0;
    qmk::SoundHolder holder(QStringLiteral("unlock.aif"), [&]() -> QString {
        ++located;
        throw std::runtime_error("no bundle");
    });
    EXPECT_THROW(holder.get(), std::runtime_error);
    EXPECT_EQ(holder.get(), nullptr);
    EXPECT_EQ(located, 1);
}

}  // namespace
