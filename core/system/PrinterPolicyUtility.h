#pragma once

// The printers that the printing system knows on this machine, as printer-policy messages.

#include <QMap>
#include <QString>

#include <cups/cups.h>

namespace gpb_policies {
class CupsPrinter;
} // namespace gpb_policies

class PrinterPolicyUtility {
public:
    PrinterPolicyUtility() = delete;

    // Adds every named destination of the printing system under its name, replacing an entry
    // of the same name (of several instances of one printer the last listed stays). No
    // printers, or a failure, leave the map as it was.
    static void getCupsPrinters(QMap<QString, gpb_policies::CupsPrinter>& printers);
    // The same for a destination list the caller holds.
    static void addCupsDestinations(int count, const cups_dest_t* destinations,
                                    QMap<QString, gpb_policies::CupsPrinter>& printers);

    // Opens the system's printer settings.
    static void openPrefPane();
};
