#include "auditview/winchangedetail.h"

#include "mainwindow/pagekit.h"
#include "platform/anchoredlayout.h"
#include "platform/error.h"
#include "platform/text.h"
#include "platform/timer.h"

#include <QLabel>
#include <QPushButton>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>

#include <algorithm>

namespace qmk {

namespace {

struct HeaderPair {
    QStringView oldHeader;
    QStringView newHeader;
};

// Tried in this order; the first whose old header is followed by an empty line is the one read.
constexpr HeaderPair kHeaderPairs[] = {
    {u"Old Slip Settings", u"New Slip Settings"},
    {u"Old Payment Settings", u"New Payment Settings"},
    {u"Old Deposit Settings", u"New Deposit Settings"},
};

constexpr QStringView kEmptyLine = u"\r\r";
constexpr QStringView kMadeBy = u"\r\rChange Made by ";

qsizetype find(QStringView in, QStringView what, qsizetype from = 0)
{
    return in.indexOf(what, from, Qt::CaseInsensitive);
}

// The next line of a block from `from`: its end (a CR or the block's end).
qsizetype lineEnd(QStringView block, qsizetype from)
{
    const qsizetype end = block.indexOf(u'\r', from);
    return end < 0 ? block.size() : end;
}

}  // namespace

SettingsMarks markChangedSettings(const QString& text)
{
    const QStringView t(text);
    const HeaderPair* pair = nullptr;
    QString oldSeparator;
    for (const HeaderPair& p : kHeaderPairs) {
        oldSeparator = p.oldHeader.toString().append(kEmptyLine);
        if (find(t, oldSeparator) >= 0) {
            pair = &p;
            break;
        }
    }
    if (!pair)
        return {};
    const QString newSeparator = kEmptyLine.toString().append(pair->newHeader);
    const qsizetype frontEnd = find(t, newSeparator);
    if (frontEnd < 0)
        return {};  // no new settings to hold the old ones against

    // The old block: after the old header, up to a repeated old header or the new header.
    const QStringView front = t.left(frontEnd);
    const qsizetype oldHeaderAt = find(front, oldSeparator);
    if (oldHeaderAt < 0)
        return {};  // the old header comes only after the new one
    const qsizetype oldStart = oldHeaderAt + oldSeparator.size();
    qsizetype oldEnd = find(front, oldSeparator, oldStart);
    if (oldEnd < 0)
        oldEnd = front.size();
    const QStringView oldBlock = t.mid(oldStart, oldEnd - oldStart);

    // The new block: after the new header, up to a repeated new header or the user line, without the
    // white space around it.
    const qsizetype backStart = frontEnd + newSeparator.size();
    qsizetype backEnd = find(t, newSeparator, backStart);
    if (backEnd < 0)
        backEnd = t.size();
    QStringView back = t.mid(backStart, backEnd - backStart);
    const qsizetype madeBy = find(back, kMadeBy);
    if (madeBy >= 0)
        back = back.left(madeBy);
    qsizetype lead = 0;
    while (lead < back.size() && back.at(lead).isSpace())
        ++lead;
    qsizetype tail = back.size();
    while (tail > lead && back.at(tail - 1).isSpace())
        --tail;
    const qsizetype newStart = backStart + lead;
    const QStringView newBlock = t.mid(newStart, tail - lead);

    if (oldBlock.compare(newBlock, Qt::CaseInsensitive) == 0)
        return {};
    SettingsMarks marks;
    marks.differ = true;
    if (oldBlock.isEmpty())
        return marks;  // no old line to hold a new one against

    // Line i of the old block against line i of the new block, each marked where it stands.
    qsizetype oldAt = 0;
    qsizetype newAt = 0;
    bool newLeft = !newBlock.isEmpty();
    for (;;) {
        const qsizetype oldLineEnd = lineEnd(oldBlock, oldAt);
        const QStringView oldLine = oldBlock.mid(oldAt, oldLineEnd - oldAt);
        QStringView newLine;
        qsizetype newLineAt = 0;
        if (newLeft) {
            const qsizetype newLineEnd = lineEnd(newBlock, newAt);
            newLine = newBlock.mid(newAt, newLineEnd - newAt);
            newLineAt = newAt;
            newAt = newLineEnd + 1;
            newLeft = newLineEnd < newBlock.size();
        }
        if (oldLine.compare(newLine, Qt::CaseInsensitive) != 0) {
            if (!oldLine.isEmpty())
                marks.bold.push_back({oldStart + oldAt, oldLine.size()});
            if (!newLine.isEmpty())
                marks.bold.push_back({newStart + newLineAt, newLine.size()});
        }
        if (oldLineEnd >= oldBlock.size())
            break;
        oldAt = oldLineEnd + 1;
    }
    return marks;
}

}  // namespace qmk

winChangeDetail::winChangeDetail()
{
    using namespace qmk::pagekit;
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("winChangeDetail"));
    setWindowTitle(QStringLiteral("Untitled"));
    resize(562, 540);
    setMinimumSize(64, 64);
    setMaximumSize(32000, 32000);

    fldChangeDetail = named(new QTextEdit(this), "fldChangeDetail");
    fldChangeDetail->setReadOnly(true);
    fldChangeDetail->setAcceptRichText(false);
    fldChangeDetail->setUndoRedoEnabled(false);
    fldChangeDetail->setTabChangesFocus(true);
    fldChangeDetail->setLineWrapMode(QTextEdit::WidgetWidth);
    fldChangeDetail->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fldChangeDetail->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A selection shows only while the area has the focus.
    QPalette palette = fldChangeDetail->palette();
    palette.setBrush(QPalette::Inactive, QPalette::Highlight, Qt::transparent);
    palette.setBrush(QPalette::Inactive, QPalette::HighlightedText, palette.brush(QPalette::Inactive, QPalette::Text));
    fldChangeDetail->setPalette(palette);

    PushButton1 = named(new QPushButton(QStringLiteral("OK"), this), "PushButton1");
    PushButton1->setDefault(true);
    lblChanges = label("lblChanges", QStringLiteral("Changes are shown in bold"));
    lblChanges->setParent(this);
    lblChanges->setFont(systemFont(0, true));
    lblChanges->setVisible(false);

    using enum qmk::Anchor;
    auto* layout = new qmk::AnchoredLayout(this, QSize(562, 540));
    layout->add({
        {fldChangeDetail, nullptr, -1, {14, 14, 534, 481}, Left | Top | Right | Bottom},
        {PushButton1, nullptr, -1, {393, 505, 155, 20}, Right | Bottom},
        {lblChanges, nullptr, -1, {14, 505, 187, 20}, Left | Bottom},
    });
    layout->relayout();
    setTabOrder(fldChangeDetail, PushButton1);

    connect(PushButton1, &QPushButton::clicked, this,
            qmk::guard(QStringLiteral("winChangeDetail.PushButton1_Action"), [this] { PushButton1_Action(); }));
    // Runs from creation: its first turn comes after the opener has set the text.
    Timer1 = new qmk::Timer(this, QStringLiteral("Timer1"), 1, qmk::Timer::Mode::Single);
    connect(Timer1, &qmk::Timer::action, this,
            qmk::guard(QStringLiteral("winChangeDetail.Timer1_Action"), [this] { Timer1_Action(); }));
}

void winChangeDetail::setDetailText(const QString& text)
{
    detailText_ = text;
    fldChangeDetail->setPlainText(text);
}

void winChangeDetail::PushButton1_Action()
{
    accept();
}

void winChangeDetail::reject()
{
    PushButton1->click();
}

void winChangeDetail::Timer1_Action()
{
    const qmk::SettingsMarks marks = qmk::markChangedSettings(detailText_);
    if (!marks.differ)
        return;
    lblChanges->setVisible(true);

    // The text area keeps one character per line end, but CR LF is one line end: positions after
    // each CR LF of the text move one to the left in the area.
    std::vector<qsizetype> crlf;
    for (qsizetype at = detailText_.indexOf(QStringLiteral("\r\n")); at >= 0;
         at = detailText_.indexOf(QStringLiteral("\r\n"), at + 2))
        crlf.push_back(at + 1);
    auto inArea = [&crlf](qsizetype position) {
        const auto before = std::upper_bound(crlf.begin(), crlf.end(), position) - crlf.begin();
        return static_cast<int>(position - before);
    };
    // A cursor of its own: the area's selection stays empty.
    QTextCursor cursor(fldChangeDetail->document());
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    for (const qmk::TextRun& run : marks.bold) {
        cursor.setPosition(inArea(run.start));
        cursor.setPosition(inArea(run.start + run.length), QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(bold);
    }
}
