#include "resources/sound.h"

#include <QAudioOutput>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QUrl>

namespace qmk {

namespace {

// An AIFF file starts with an IFF "FORM" chunk of type "AIFF" (or "AIFC" when compressed).
bool looksLikeAiff(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(12);
    return head.size() == 12 && head.startsWith("FORM") &&
           (head.mid(8, 4) == "AIFF" || head.mid(8, 4) == "AIFC");
}

}  // namespace

std::unique_ptr<Sound> Sound::open(const QString& path)
{
    if (!looksLikeAiff(path))
        return nullptr;
    return std::unique_ptr<Sound>(new Sound(path));
}

Sound::Sound(const QString& path) : path_(path)
{
    // Failures of the media backend (no device, no decoder) arrive as signals and are left unheard
    // on purpose: a missing chime is no reason to interrupt a sign-in.
    player_ = new QMediaPlayer(this);
    output_ = new QAudioOutput(this);
    player_->setAudioOutput(output_);
    player_->setSource(QUrl::fromLocalFile(path));
}

Sound::~Sound() = default;

void Sound::play()
{
    player_->setPosition(0);
    player_->play();
}

QString resourcesFolder()
{
    if (QCoreApplication::instance() == nullptr)
        return QString();
    const QString folder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("resources"));
    return QFileInfo(folder).isDir() ? folder : QString();
}

SoundHolder::SoundHolder(QString fileName, Locator locate)
    : fileName_(std::move(fileName)), locate_(std::move(locate))
{
}

SoundHolder::~SoundHolder() = default;

Sound* SoundHolder::get()
{
    if (loaded_)
        return held_.get();
    loaded_ = true;
    const QString folder = locate_();
    if (folder.isEmpty())
        return nullptr;
    held_ = Sound::open(QDir(folder).filePath(fileName_));
    return held_.get();
}

}  // namespace qmk

qmk::Sound* unlock()
{
    // Held until the process ends; never destroyed, so no media backend is torn down after the
    // application object has gone.
    static auto* holder = new qmk::SoundHolder(QStringLiteral("unlock.aif"));
    return holder->get();
}
