#include "core/system/PrinterPolicyUtility.h"

#include "brevane/bv_gpb/BVPolicyMessages.pb.h"
#include "core/foundation/DLog.h"
#include "platform/PlatformRoot.h"

void PrinterPolicyUtility::getCupsPrinters(QMap<QString, gpb_policies::CupsPrinter>& printers)
{
    cups_dest_t* destinations = nullptr;
    const int count = cupsGetDests(&destinations);
    if (count > 0)
        addCupsDestinations(count, destinations, printers);
    cupsFreeDests(count, destinations);
}

void PrinterPolicyUtility::addCupsDestinations(int count, const cups_dest_t* destinations,
                                               QMap<QString, gpb_policies::CupsPrinter>& printers)
{
    for (int i = 0; i < count; ++i) {
        const cups_dest_t& destination = destinations[i];
        if (!destination.name)
            continue;
        gpb_policies::CupsPrinter printer;
        printer.set_name(destination.name);
        if (destination.instance)
            printer.set_instance(destination.instance);
        printer.set_is_default(destination.is_default != 0);
        printer.set_num_options(static_cast<quint32>(std::max(destination.num_options, 0)));
        for (int k = 0; k < destination.num_options; ++k) {
            gpb_policies::CupsPrinterOption* option = printer.add_options();
            option->set_name(destination.options[k].name ? destination.options[k].name : "");
            option->set_value(destination.options[k].value ? destination.options[k].value : "");
        }
        printers.insert(QString::fromLocal8Bit(destination.name), printer);
    }
}

void PrinterPolicyUtility::openPrefPane()
{
    // No settings application to open here: the request is only recorded.
    DLOG(INFO, "Opening the printer settings: %1",
         BV::Platform::path(QStringLiteral("/System/Library/PreferencePanes/PrintAndFax.prefPane")));
}
