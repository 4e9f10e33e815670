/*
 * Builds the console's two document file types, keeps each in its optional global and appends a
 * copy to the list of all types; the accessors throw until registerTypes has filled them.
 */
#include "store/filetypes.h"

#include "platform/error.h"

namespace FileTypes {

namespace {
// Each type made here is marked imported and shares one creator code; only the name, single
// extension and type code differ.
DocumentFileType make(const char* name, const char* extension, const char* typeCode)
{
    DocumentFileType t;
    t.name = QString::fromLatin1(name);
    t.extensions = {QString::fromLatin1(extension)};
    t.typeCode = QString::fromLatin1(typeCode);
    t.creatorCode = QStringLiteral("QMKW");
    t.imported = true;
    return t;
}
}  // namespace

void registerTypes()
{
    pqmkcc = make("QMKCC", ".dat", "QMCC");
    pAllFileTypes.append(*pqmkcc);
    pqmkadb = make("Audit Database", ".qmkadb", "qmad");
    pAllFileTypes.append(*pqmkadb);
}

const DocumentFileType& qmkcc()
{
    if (!pqmkcc)
        throw qmk::Error(QStringLiteral("The document file types are not registered yet."));
    return *pqmkcc;
}

const DocumentFileType& qmkadb()
{
    if (!pqmkadb)
        throw qmk::Error(QStringLiteral("The document file types are not registered yet."));
    return *pqmkadb;
}

}  // namespace FileTypes
