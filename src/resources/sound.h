#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QAudioOutput;
class QMediaPlayer;

namespace qmk {

// A sound file made ready for playing through Qt Multimedia. Playing never raises: a machine
// without an audio device, or without the decoder, simply stays silent.
class Sound : public QObject {
    Q_OBJECT
public:
    // The sound in the file at path, or null when the file cannot be read or holds no AIFF sound.
    static std::unique_ptr<Sound> open(const QString& path);
    ~Sound() override;

    QString path() const { return path_; }
    // Starts the sound from its beginning.
    void play();

private:
    explicit Sound(const QString& path);

    QString path_;
    QMediaPlayer* player_ = nullptr;
    QAudioOutput* output_ = nullptr;
};

// The program's resources folder: "resources" beside the executable, or an empty text when there is
// none.
QString resourcesFolder();

// One sound accessor's memory: the sound is looked for once per run, and a failed first attempt
// leaves none for good.
class SoundHolder {
public:
    using Locator = std::function<QString()>;  // the folder holding the sound; empty for none
    explicit SoundHolder(QString fileName, Locator locate = resourcesFolder);
    ~SoundHolder();

    // The held sound, or null.
    Sound* get();

private:
    QString fileName_;
    Locator locate_;
    bool loaded_ = false;
    std::unique_ptr<Sound> held_;
};

}  // namespace qmk

// The sound of a successful sign-in, "unlock.aif" in the resources folder; null when it cannot be
// opened.
qmk::Sound* unlock();
