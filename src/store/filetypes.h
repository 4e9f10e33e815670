#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The document file types the console knows. They are the program's own list: on Linux nothing is
// declared to the system, and a file "created under a type" is simply a file.
struct DocumentFileType {
    QString name;
    QStringList extensions;
    QString typeCode;     // four characters
    QString creatorCode;  // four characters
    QString mimeType;
    bool imported = false;  // owned by another application rather than declared by this one
    QString conformsTo;
};

namespace FileTypes {

inline std::optional<DocumentFileType> pqmkcc;
inline std::optional<DocumentFileType> pqmkadb;
inline QList<DocumentFileType> pAllFileTypes;

// Creates and lists both types; run once at start-up, before the application object exists.
void registerTypes();

const DocumentFileType& qmkcc();
const DocumentFileType& qmkadb();

}  // namespace FileTypes
