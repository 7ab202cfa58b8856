/*
 * Lists the print system's queues through CUPS. Each call fetches a fresh destination list and
 * frees it before returning. CreateSystemPrinters hands out this implementation behind the
 * Printers interface, so callers never see CUPS types.
 */
#include "platform/Printers.h"

#include <cups/cups.h>

namespace ov {

namespace {

QString optionOf(const cups_dest_t &dest, const char *name)
{
    // cupsGetOption gives null for a missing option, which QString::fromUtf8 turns into an empty
    // string.
    return QString::fromUtf8(cupsGetOption(name, dest.num_options, dest.options));
}

// The destinations of the print system: queues, not their instances ("name/instance").
class CupsPrinters : public Printers {
public:
    QList<PrinterInfo> list() const override
    {
        QList<PrinterInfo> out;
        cups_dest_t *dests = nullptr;
        // The array belongs to this method and must be released by cupsFreeDests with the same
        // count.
        const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
        for (int i = 0; i < count; ++i) {
            // An instance shares its queue with the base destination, so only the entry without an
            // instance is kept.
            if (dests[i].instance)
                continue;
            PrinterInfo p;
            p.name = QString::fromUtf8(dests[i].name);
            p.deviceUri = optionOf(dests[i], "device-uri");
            p.makeAndModel = optionOf(dests[i], "printer-make-and-model");
            out.append(p);
        }
        cupsFreeDests(count, dests);
        return out;
    }

    QString defaultPrinter() const override
    {
        cups_dest_t *dests = nullptr;
        const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
        QString name;
        // The loop stops at the first destination marked as default.
        for (int i = 0; i < count && name.isEmpty(); ++i)
            if (dests[i].is_default)
                name = QString::fromUtf8(dests[i].name);
        cupsFreeDests(count, dests);
        return name;
    }
};

} // namespace

std::unique_ptr<Printers> CreateSystemPrinters()
{
    return std::make_unique<CupsPrinters>();
}

} // namespace ov
