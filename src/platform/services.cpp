/*
 * Keeps one process-wide instance of each service layer and hands them out through accessors that
 * throw Error while a layer is unset. The clock is the exception: it falls back to a system clock
 * made on first use. Setters swap a layer in and return the previous one, so a test can put it
 * back.
 */
#include "platform/services.h"

#include "platform/error.h"

#include <ctime>

namespace qmk {

namespace {

struct Layers {
    std::unique_ptr<Dialogs> dialogs;
    std::unique_ptr<Clock> clock;
    std::unique_ptr<InputProbe> inputProbe;
    std::unique_ptr<SenderIdentity> senderIdentity;
    std::unique_ptr<SystemText> systemText;
};

Layers& layers()
{
    // A function-local static, built on the first call, so the accessors work from any point of
    // start-up.
    static Layers l;
    return l;
}

template <typename T>
T& require(const std::unique_ptr<T>& layer, const char* name)
{
    if (!layer)
        throw Error(QStringLiteral("The %1 layer is not set up.").arg(QString::fromLatin1(name)));
    return *layer;
}

template <typename T>
std::unique_ptr<T> swapIn(std::unique_ptr<T>& slot, std::unique_ptr<T> layer)
{
    // After the swap the slot holds the new layer, and the parameter holds the old one (null if
    // none was set), which is returned.
    std::swap(slot, layer);
    return layer;
}

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    qint64 ticks() const override
    {
        const timespec t = bootTime();
        // Integer arithmetic truncates to whole sixtieths: 2 s and 500,000,000 ns give 120 + 30 =
        // 150 ticks.
        return static_cast<qint64>(t.tv_sec) * 60 + static_cast<qint64>(t.tv_nsec) * 60 / 1000000000;
    }
    double microseconds() const override
    {
        const timespec t = bootTime();
        return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
    }

private:
    static timespec bootTime()
    {
        timespec t{};
        // CLOCK_BOOTTIME keeps counting while the machine is suspended, so ticks and microseconds
        // include sleep.
        clock_gettime(CLOCK_BOOTTIME, &t);
        return t;
    }
};

}  // namespace

Dialogs& dialogs() { return require(layers().dialogs, "dialogs"); }
Clock& clock()
{
    // The clock is needed by code that runs without a user interface, so it is never missing.
    if (!layers().clock)
        layers().clock = makeSystemClock();
    return *layers().clock;
}
InputProbe& inputProbe() { return require(layers().inputProbe, "input probe"); }
SenderIdentity& senderIdentity() { return require(layers().senderIdentity, "sender identity"); }
SystemText& systemText() { return require(layers().systemText, "system text"); }

std::unique_ptr<Dialogs> setDialogs(std::unique_ptr<Dialogs> l) { return swapIn(layers().dialogs, std::move(l)); }
std::unique_ptr<Clock> setClock(std::unique_ptr<Clock> l) { return swapIn(layers().clock, std::move(l)); }
std::unique_ptr<InputProbe> setInputProbe(std::unique_ptr<InputProbe> l)
{
    return swapIn(layers().inputProbe, std::move(l));
}
std::unique_ptr<SenderIdentity> setSenderIdentity(std::unique_ptr<SenderIdentity> l)
{
    return swapIn(layers().senderIdentity, std::move(l));
}
std::unique_ptr<SystemText> setSystemText(std::unique_ptr<SystemText> l)
{
    return swapIn(layers().systemText, std::move(l));
}

std::unique_ptr<Clock> makeSystemClock() { return std::make_unique<SystemClock>(); }

}  // namespace qmk
