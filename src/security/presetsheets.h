#pragma once

// The two preset sheets of the main window: Save Preset, which names the permissions shown, and
// Edit Presets, which renames, reorders and deletes presets. Neither stores anything itself: the
// main window applies what they end with (src/security/usermenu.cpp).

#include <QDialog>
#include <QPointer>
#include <QString>

class ActionBar;
class QLabel;
class QLineEdit;
class QPainter;
class QPushButton;

namespace qmk {
class ListBox;
}

// Created anew for each save. Ends accepted with doIt set when a name was chosen: a new preset
// (makeNew) or the one at updateIndex, whose name the administrator confirmed to update.
class winSavePreset : public QDialog {
    Q_OBJECT
public:
    explicit winSavePreset(QWidget* parent = nullptr);

    bool doIt = false;
    bool makeNew = true;
    qsizetype updateIndex = 0;

    QLabel* StaticText1;
    QLineEdit* fldName;
    QPushButton* btnSave;
    QPushButton* PushButton2;

    void fldName_TextChange();
    void btnSave_Action();
    void PushButton2_Action();

private:
    void backToName();
};

// One at a time; a closed sheet is gone and the next one lists the presets of that moment. Its rows
// carry each preset's whole record as the tag of their cell, so a renamed or moved row keeps its
// flags. OK rebuilds Libraries::presets from the rows; Cancel leaves it alone.
class winEditPresets : public QDialog {
    Q_OBJECT
public:
    static winEditPresets* instance();
    static winEditPresets* existing();

    static constexpr int kDesignWidth = 348;
    static constexpr int kDesignHeight = 285;
    static constexpr int kMinimumWidth = 250;
    static constexpr int kMinimumHeight = 64;

    qmk::ListBox* boxPresets;
    ActionBar* Bar;
    QPushButton* PushButton1;
    QPushButton* PushButton2;

    bool boxPresets_CellBackgroundPaint(QPainter& g, const QRect& area, int row, int column);
    void boxPresets_Open();
    bool boxPresets_KeyDown(int key, const QString& text);
    void boxPresets_DoubleClick();
    bool boxPresets_CellTextEdit(int row, int column, const QString& text);
    void Bar_Open();
    void Bar_RemoveButtonPressed();
    void PushButton1_Action();
    void PushButton2_Action();

    void savePresets();
    void deletePreset();

private:
    winEditPresets();

    static inline QPointer<winEditPresets> instance_;
};
