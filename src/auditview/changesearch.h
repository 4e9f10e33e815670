#pragma once

// The search over the matter change lists, run in steps on the event loop so that hundreds of
// thousands of rows never hold the window up: each list shows its hidden rows again in one step,
// the match tests run in slices of a few milliseconds, and each list hides its misses in one step.
// A new search cancels the one under way; so does a list changed under it other than by rows added
// at its end (a sort by the user, a removal), after which the search starts again.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <vector>

namespace qmk {
class ListBox;
}

namespace qmk::auditview {

class ChangeSearch : public QObject {
    Q_OBJECT
public:
    ChangeSearch(std::vector<ListBox*> lists, QObject* parent);

    // Narrows every list to the rows holding text; empty text shows every row again.
    void start(const QString& text);
    void cancel();
    bool running() const { return phase_ != Phase::Idle; }

    // A row stays when the text is in its change (cell 0), its user (cell 1) or its matter (the tag
    // of cell 0), letter case ignored.
    static bool rowMatches(const ListBox& list, int row, const QString& text);

    // How long one slice of match tests may run.
    static constexpr qint64 kSliceNs = 4'000'000;

signals:
    // The search has been applied to every list.
    void done();

private:
    enum class Phase { Idle, Show, Match, Hide };
    void step();
    void listChangedUnderSearch();

    std::vector<ListBox*> lists_;
    QTimer tick_;
    Phase phase_ = Phase::Idle;
    QString text_;
    size_t list_ = 0;
    int row_ = -1;
    std::vector<std::vector<int>> misses_;
    unsigned generation_ = 0;  // each start and cancel; a step that sees it change stops
};

}  // namespace qmk::auditview
