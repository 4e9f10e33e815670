#include "platform/xcbinputprobe.h"

#include <QCursor>
#include <QGuiApplication>

#ifdef QMK_HAVE_XCB
#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace qmk {

bool keyDownInKeymap(const unsigned char (&keys)[32], int keyCode)
{
    if (keyCode < 0 || keyCode > 255)
        return false;
    return (keys[keyCode / 8] >> (keyCode % 8)) & 1;
}

#ifdef QMK_HAVE_XCB

namespace {

// A connection of its own, so the probe depends on nothing inside Qt's platform plug-in; every query
// is one round trip, a few times a second at most.
class XcbInputProbe final : public InputProbe {
public:
    explicit XcbInputProbe(xcb_connection_t* connection) : connection_(connection) {}
    ~XcbInputProbe() override { xcb_disconnect(connection_); }
    XcbInputProbe(const XcbInputProbe&) = delete;
    XcbInputProbe& operator=(const XcbInputProbe&) = delete;

    QPoint pointerPosition() const override { return QCursor::pos(); }

    bool keyDown(int keyCode) const override
    {
        xcb_query_keymap_reply_t* reply = xcb_query_keymap_reply(connection_, xcb_query_keymap(connection_), nullptr);
        if (!reply)
            return false;
        unsigned char keys[32];
        for (int i = 0; i < 32; ++i)
            keys[i] = reply->keys[i];
        std::free(reply);
        return keyDownInKeymap(keys, keyCode);
    }

    Qt::KeyboardModifiers modifiers() const override { return QGuiApplication::queryKeyboardModifiers(); }

private:
    xcb_connection_t* connection_;
};

}  // namespace

std::unique_ptr<InputProbe> makeXcbInputProbe()
{
    // Only where the windows themselves are on an X server; the offscreen platform of the tests and
    // a Wayland session get the event-watching probe.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (!connection)
        return nullptr;
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::make_unique<XcbInputProbe>(connection);
}

#else

std::unique_ptr<InputProbe> makeXcbInputProbe()
{
    return nullptr;
}

#endif

}  // namespace qmk
