#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;

namespace qmk {
class AnchoredLayout;
}

// The help window: two short topics, User Permissions and Auditing.
class winHelp : public QWidget {
    Q_OBJECT
public:
    // The open help window, made (and shown) when none is; gone once closed.
    static winHelp* instance();
    // The open help window, or null.
    static winHelp* existing();

    // Shows the window and brings it to the front.
    void Show();

    QLabel* const StaticText1;
    QLabel* const StaticText2;
    QLabel* const StaticText5;
    QLabel* const StaticText3;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    winHelp();

    qmk::AnchoredLayout* layout_ = nullptr;
    static QPointer<winHelp> current_;
};
