/*
 * Resizes the main window so its content area takes each size of a Placement in turn. At each size
 * it compares every listed control's rectangle, mapped into the content area, with the rectangle
 * stored for that size.
 */
#pragma once

#include "pages_fixture.h"

#include <vector>

namespace qmk::test {

// Checks every control's place at the design size, then at the smallest and at a larger size.
inline void checkPlacements(winMain* w, const std::vector<Placement>& rows)
{
    QWidget* content = w->findChild<QWidget*>(QStringLiteral("content"));
    auto check = [&](QRect Placement::*which, QSize size, const char* name) {
        const QSize frame = w->size() - content->size();
        w->resize(size + frame);
        QCoreApplication::processEvents();
        ASSERT_EQ(content->size(), size) << name;
        for (const Placement& r : rows) {
            SCOPED_TRACE(std::string(name) + " " + r.control->objectName().toStdString());
            EXPECT_EQ(QRect(r.control->mapTo(content, QPoint(0, 0)), r.control->size()), r.*which);
        }
    };
    check(&Placement::design, kDesignSize, "design");
    check(&Placement::minimum, kMinimumSize, "minimum");
    check(&Placement::larger, kLargerSize, "larger");
    // Returning to the design size after shrinking and growing catches a layout that does not come
    // back to where it started.
    check(&Placement::design, kDesignSize, "design again");
}

}  // namespace qmk::test
