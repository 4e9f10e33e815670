/*
 * Holds the fixed name tables behind the permission and report lists. permissionNames gives the 48
 * rows every installation shows, in the order of the flags a user record or preset stores, so the
 * name at index j belongs to flag j. firmPermissionNames gives two more rows, which
 * permissionListFor appends only when hasFirmPermissions accepts the recorded firm name.
 * reportNames is a separate table of 23 reports. Each table is a function-local static that is
 * built on its first call and returned by reference, so all callers share one list and none may
 * change it.
 */
#include "security/permissions.h"

#include "platform/text.h"

namespace qmk {

const QStringList& permissionNames()
{
    // Built once, on the first call, and kept for the program's life. The order here is the flag
    // order, so inserting or moving a row would shift the meaning of every stored flag that
    // follows it. Its 48 entries match kPermissionCount, which basicAssociateFlags and
    // defaultPresets use to size their flag lists.
    static const QStringList names = {
        QStringLiteral("Create Slips As This Timekeeper"),
        QStringLiteral("Create Slips As Other Timekeepers"),
        QStringLiteral("Modify Own Slips"),
        QStringLiteral("Modify Others' Slips"),
        QStringLiteral("Delete Own Slips"),
        QStringLiteral("Delete Others' Slips"),
        QStringLiteral("Create Discount Slips"),
        QStringLiteral("Modify Discount Slips"),
        QStringLiteral("Delete Discount Slips"),
        QStringLiteral("Create Flat Fee Slips"),
        QStringLiteral("Modify Flat Fee Slips"),
        QStringLiteral("Delete Flat Fee Slips"),
        QStringLiteral("Create Additional Charge Slips"),
        QStringLiteral("Modify Additional Charge Slips"),
        QStringLiteral("Delete Additional Charge Slips"),
        QStringLiteral("Create Matters"),
        QStringLiteral("Delete Matters"),
        QStringLiteral("Save Changes in Matters"),
        QStringLiteral("Create Clients"),
        QStringLiteral("Modify Clients"),
        QStringLiteral("Delete Clients"),
        QStringLiteral("Edit Matter Settings"),
        QStringLiteral("Run Reports"),
        QStringLiteral("Date Filters on Reports"),
        QStringLiteral("Log Payments & Credits"),
        QStringLiteral("Delete Payments & Credits"),
        QStringLiteral("Create Invoices"),
        QStringLiteral("Re-Issue Invoices"),
        QStringLiteral("Cancel invoices"),
        QStringLiteral("View Preferences"),
        QStringLiteral("Edit General Preferences"),
        QStringLiteral("Edit Quick Entry Items"),
        QStringLiteral("Edit Text Substitution Items"),
        QStringLiteral("Edit Timekeepers"),
        QStringLiteral("Edit Flat Fee Charges"),
        QStringLiteral("Change Invoice Layout Options"),
        QStringLiteral("Can See All Timekeepers in Timekeeper Report"),
        QStringLiteral("View Accounts"),
        QStringLiteral("Make New Accounts"),
        QStringLiteral("Delete Accounts"),
        QStringLiteral("Make New Transactions"),
        QStringLiteral("Edit Transactions"),
        QStringLiteral("Delete Transactions"),
        QStringLiteral("See Other Timekeeper's Slips"),
        QStringLiteral("See Additional Charge & Flat Fee Slips"),
        QStringLiteral("See/Set Own Hourly Rate"),
        QStringLiteral("See Dollar Amounts (Unbilled, A/R, etc)"),
        QStringLiteral("See Matter Notes"),
    };
    // Returned by reference to the one static list, so callers that want to add rows must copy it
    // first, as permissionListFor does.
    return names;
}

const QStringList& firmPermissionNames()
{
    // These become rows 49 and 50 of the list. They only follow the 48 base rows and never replace
    // any, so the base flags keep their places at that firm too.
    static const QStringList names = {
        QStringLiteral("Can Assign Inventors"),
        QStringLiteral("Can Add/Remove Inventors"),
    };
    return names;
}

bool hasFirmPermissions(const QString& firmName)
{
    // The recorded firm name is compared with kInventorsFirmName through textEquals. Any name that
    // does not match gets only the base rows.
    return textEquals(firmName, QString::fromUtf8(kInventorsFirmName));
}

QStringList permissionListFor(const QString& firmName)
{
    // This is a copy of the shared static list, so appending the two rows below leaves
    // permissionNames at 48 names for every other caller.
    QStringList rows = permissionNames();
    if (hasFirmPermissions(firmName))
        rows += firmPermissionNames();
    // For the matching firm the result holds 50 names, with the two firm rows at indexes 48 and
    // 49. For any other firm it holds the same 48 names as permissionNames.
    return rows;
}

const QStringList& reportNames()
{
    // Built once on the first call, like the permission tables. It holds 23 names, kept in the
    // order given here.
    static const QStringList names = {
        QStringLiteral("Billing Center"),
        QStringLiteral("Statement of Account Overview Report"),
        QStringLiteral("Revenue Allocation Report"),
        QStringLiteral("Aged A/R Report"),
        QStringLiteral("Aged Work in Progress Report"),
        QStringLiteral("Credit Allocation Report"),
        QStringLiteral("Payments Received Report"),
        QStringLiteral("Retainer Funds In and Out Report"),
        QStringLiteral("Practice Area Report"),
        QStringLiteral("Ledger History Report"),
        QStringLiteral("Net Investment Report"),
        QStringLiteral("Tax Report"),
        QStringLiteral("Client Report"),
        QStringLiteral("Timekeeper Report"),
        QStringLiteral("Slip Report"),
        QStringLiteral("Monthly Report"),
        QStringLiteral("Billed Fees and Expenses Report"),
        QStringLiteral("Unbilled Fees and Expenses Report"),
        QStringLiteral("Invoice Summary Report"),
        QStringLiteral("Trust Funds Report"),
        QStringLiteral("Escrow Funds Report"),
        QStringLiteral("Unapplied Credits Report"),
        QStringLiteral("Conflict Report"),
    };
    return names;
}

}  // namespace qmk
