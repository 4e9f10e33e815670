#pragma once

// An indeterminate progress wheel: a ring of spokes whose bright spoke turns while the wheel is
// visible and enabled. A disabled wheel stands still and is drawn faint.

#include <QTimer>
#include <QWidget>

namespace qmk {

class ProgressWheel : public QWidget {
    Q_OBJECT
public:
    explicit ProgressWheel(QWidget* parent = nullptr);

    bool isSpinning() const { return timer_.isActive(); }
    int step() const { return step_; }

    static constexpr int kSpokes = 12;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateSpinning();

    QTimer timer_;
    int step_ = 0;
};

}  // namespace qmk
