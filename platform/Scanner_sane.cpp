/*
 * Drives scanners through the SANE library: each public call takes one process-wide lock, opens a
 * fresh SANE session, and then either lists devices or opens one device and scans. A scan applies
 * the requested source, mode and resolution by looking options up by name, then loops over pages.
 * Each page is one or more frames, each started with sane_start and read in chunks until end of
 * file; the frames are then assembled into a QImage and handed to the page callback. Cancellation
 * is checked before each start and each read, and a scope guard cancels and closes the device on
 * every way out.
 */
#include "platform/Scanner.h"

#include <QLoggingCategory>
#include <QScopeGuard>
#include <cstring>
#include <mutex>
#include <sane/sane.h>
#include <sane/saneopts.h>

namespace ov {

namespace {

// Messages of warning severity and above show by default, so the debug line at the end of a scan
// appears only when this category is enabled.
Q_LOGGING_CATEGORY(lcScanner, "ov.scanner", QtWarningMsg)

// SANE and many of its backends keep global state: one caller at a time in the whole process.
std::mutex &saneLock()
{
    // A function-local static is built on first use in a thread-safe way, so the lock exists
    // before any caller takes it.
    static std::mutex m;
    return m;
}

QString statusText(SANE_Status status)
{
    return QString::fromLocal8Bit(sane_strstatus(status));
}

// sane_init ... sane_exit around one use; the backends are loaded afresh, so a scanner plugged
// in since the last call is found.
class SaneSession {
public:
    SaneSession()
    {
        SANE_Int version = 0;
        // The stored status decides whether the destructor calls sane_exit, so callers must check
        // ok() before they use the session.
        m_status = sane_init(&version, nullptr);
    }
    ~SaneSession()
    {
        if (m_status == SANE_STATUS_GOOD)
            sane_exit();
    }
    // Copies are deleted so that each successful sane_init is matched by exactly one sane_exit.
    SaneSession(const SaneSession &) = delete;
    SaneSession &operator=(const SaneSession &) = delete;
    bool ok() const { return m_status == SANE_STATUS_GOOD; }
    QString error() const { return statusText(m_status); }

    // Passing SANE_FALSE for the local-only flag lists network devices too. An empty list with the
    // error left untouched means the listing worked but found nothing. The label joins vendor and
    // model with a space and trims it; when both are empty the result is blank, so the SANE name
    // is used instead.
    QList<ScannerDevice> devices(QString *error) const
    {
        const SANE_Device **list = nullptr;
        const SANE_Status st = sane_get_devices(&list, SANE_FALSE);
        if (st != SANE_STATUS_GOOD) {
            if (error)
                *error = statusText(st);
            return {};
        }
        QList<ScannerDevice> out;
        // The list ends with a null entry; a null list pointer counts as an empty list.
        for (int i = 0; list && list[i]; ++i) {
            ScannerDevice d;
            d.name = QString::fromLocal8Bit(list[i]->name);
            d.label =
                (QString::fromLocal8Bit(list[i]->vendor) + QLatin1Char(' ') + QString::fromLocal8Bit(list[i]->model))
                    .trimmed();
            if (d.label.isEmpty())
                d.label = d.name;
            out << d;
        }
        return out;
    }

private:
    SANE_Status m_status;
};

// Option 0 holds the number of options, itself included, so the search runs from 1 to count - 1.
// Only an option that is both active and settable matches. The first match is returned with its
// descriptor; otherwise the result is -1 and the descriptor is left unchanged.
int findOption(SANE_Handle h, const char *name, const SANE_Option_Descriptor **descriptor)
{
    SANE_Int count = 0;
    if (sane_control_option(h, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
        return -1;
    for (int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor *d = sane_get_option_descriptor(h, i);
        if (d && d->name && std::strcmp(d->name, name) == 0 && SANE_OPTION_IS_ACTIVE(d->cap) &&
            SANE_OPTION_IS_SETTABLE(d->cap)) {
            *descriptor = d;
            return i;
        }
    }
    return -1;
}

// The first value of a string option's list that pick accepts; empty when none does.
QByteArray pickString(const SANE_Option_Descriptor *d, const std::function<bool(const QString &)> &pick)
{
    // Only string options limited to a fixed list can be chosen from; any other option yields
    // empty, which the callers treat as no match.
    if (d->type != SANE_TYPE_STRING || d->constraint_type != SANE_CONSTRAINT_STRING_LIST)
        return {};
    for (const SANE_String_Const *s = d->constraint.string_list; s && *s; ++s)
        if (pick(QString::fromLatin1(*s)))
            return QByteArray(*s);
    return {};
}

bool setString(SANE_Handle h, int index, const SANE_Option_Descriptor *d, const QByteArray &value, QString *error)
{
    // The backend may read the option's full size, so the buffer is at least that large and at
    // least one byte longer than the value, which keeps it zero-terminated. For example, size 32
    // and value "ADF" give 32 bytes: three letters followed by zeros.
    QByteArray buffer(qMax<int>(d->size, int(value.size()) + 1), '\0');
    std::memcpy(buffer.data(), value.constData(), size_t(value.size()));
    const SANE_Status st = sane_control_option(h, index, SANE_ACTION_SET_VALUE, buffer.data(), nullptr);
    if (st != SANE_STATUS_GOOD && error)
        *error = statusText(st);
    return st == SANE_STATUS_GOOD;
}

// Sets source, then mode, then resolution, and stops at the first failure with its text; an empty
// result means every requested setting took. Each option is looked up only after the previous one
// is set, because findOption checks whether it is active at that moment.
QString applySettings(SANE_Handle h, const ScanSettings &s)
{
    QString error;
    const SANE_Option_Descriptor *d = nullptr;
    if (s.source != ScanSettings::Source::Default) {
        const bool feeder = s.source == ScanSettings::Source::Feeder;
        const int i = findOption(h, SANE_NAME_SCAN_SOURCE, &d);
        auto isFeeder = [](const QString &v) {
            return v.contains(QLatin1String("feed"), Qt::CaseInsensitive) ||
                   v.contains(QLatin1String("adf"), Qt::CaseInsensitive) ||
                   v.contains(QLatin1String("automatic"), Qt::CaseInsensitive);
        };
        // For the flatbed, an entry naming flatbed or any entry that is not a feeder is accepted,
        // so the first non-feeder entry wins. For example, the list {"ADF", "Flatbed"} gives
        // "Flatbed", and {"Normal", "ADF"} gives "Normal".
        const QByteArray value = i < 0 ? QByteArray() : pickString(d, [&](const QString &v) {
            return feeder ? isFeeder(v) : v.contains(QLatin1String("flatbed"), Qt::CaseInsensitive) || !isFeeder(v);
        });
        // A missing source option or an unmatched value is an error only for the feeder; a flatbed
        // request then scans from whatever source is current.
        if (value.isEmpty()) {
            if (feeder)
                return QStringLiteral("the scanner has no document feeder");
        } else if (!setString(h, i, d, value, &error)) {
            return QStringLiteral("the source cannot be set: %1").arg(error);
        }
    }
    if (s.mode != ScanSettings::Mode::Default) {
        const bool color = s.mode == ScanSettings::Mode::Color;
        const int i = findOption(h, SANE_NAME_SCAN_MODE, &d);
        // Colour takes the first entry containing "color"; gray accepts either spelling, so "Gray"
        // or "Greyscale" both match.
        const QByteArray value = i < 0 ? QByteArray() : pickString(d, [&](const QString &v) {
            return color ? v.contains(QLatin1String("color"), Qt::CaseInsensitive)
                         : v.contains(QLatin1String("gray"), Qt::CaseInsensitive) ||
                               v.contains(QLatin1String("grey"), Qt::CaseInsensitive);
        });
        // Unlike the source, a requested mode that cannot be matched always fails.
        if (value.isEmpty())
            return color ? QStringLiteral("the scanner has no colour mode")
                         : QStringLiteral("the scanner has no gray mode");
        if (!setString(h, i, d, value, &error))
            return QStringLiteral("the colour mode cannot be set: %1").arg(error);
    }
    if (s.resolution > 0) {
        const int i = findOption(h, SANE_NAME_SCAN_RESOLUTION, &d);
        // The value is written as a single SANE_Word, so the option must be an integer or
        // fixed-point type at least one word long.
        if (i < 0 || (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) || d->size < int(sizeof(SANE_Word)))
            return QStringLiteral("the scanner's resolution cannot be set");
        // Fixed-point options get the dots per inch through SANE_FIX, so 300 becomes 300 shifted
        // left by 16 bits; integer options take the number as it is.
        SANE_Word value = d->type == SANE_TYPE_FIXED ? SANE_FIX(double(s.resolution)) : SANE_Word(s.resolution);
        // A device that offers only some values takes the nearest one.
        const SANE_Status st = sane_control_option(h, i, SANE_ACTION_SET_VALUE, &value, nullptr);
        if (st != SANE_STATUS_GOOD)
            return QStringLiteral("the resolution %1 cannot be set: %2").arg(s.resolution).arg(statusText(st));
    }
    return {};
}

// The resolution the device will scan with, for the picture's own record of it; 0 when unknown.
int currentResolution(SANE_Handle h)
{
    // Looks the option up by name as findOption does, but requires it only to be active, not
    // settable, because it is only read here.
    SANE_Int count = 0;
    if (sane_control_option(h, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD)
        return 0;
    for (int i = 1; i < count; ++i) {
        const SANE_Option_Descriptor *d = sane_get_option_descriptor(h, i);
        if (!d || !d->name || std::strcmp(d->name, SANE_NAME_SCAN_RESOLUTION) != 0 || !SANE_OPTION_IS_ACTIVE(d->cap) ||
            d->size < int(sizeof(SANE_Word)))
            continue;
        // The buffer covers the option's full size, which may hold more than one word; only the
        // first word is used.
        QByteArray buffer(d->size, '\0');
        if (sane_control_option(h, i, SANE_ACTION_GET_VALUE, buffer.data(), nullptr) != SANE_STATUS_GOOD)
            return 0;
        SANE_Word w = 0;
        std::memcpy(&w, buffer.constData(), sizeof w);
        // Fixed values are rounded to the nearest whole dot, so 299.6 gives 300.
        return d->type == SANE_TYPE_FIXED ? int(SANE_UNFIX(w) + 0.5) : int(w);
    }
    return 0;
}

// One sample of a line as 8 bits.
inline uchar sample(const uchar *line, int index, int depth)
{
    // The index counts samples, not bytes. At 16 bits, sample 3 starts at byte 6, is read in the
    // machine's byte order, and only its high byte is kept, so 0xABCD gives 0xAB. Any other depth
    // takes one byte per sample.
    switch (depth) {
    case 1:
        // Set bits are black.
        return (line[index / 8] & (0x80 >> (index % 8))) ? 0 : 255;
    case 16: {
        quint16 v;
        std::memcpy(&v, line + 2 * index, 2);
        return uchar(v >> 8);
    }
    default:
        return line[index];
    }
}

// One pass from sane_start to end of file: the parameters reported for that pass and every byte
// read during it.
struct Frame {
    SANE_Parameters p{};
    QByteArray data;
};

// The height comes from the bytes actually read divided by the first frame's line length, not from
// the announced line count, so a page of unknown length still gives an image. For example, 30000
// bytes at 100 bytes per line give 300 rows. qMax keeps the division away from zero.
QImage toImage(const QList<Frame> &frames, int resolution)
{
    const SANE_Parameters &p = frames.first().p;
    const int width = p.pixels_per_line;
    const int height = int(frames.first().data.size() / qMax(1, p.bytes_per_line));
    if (width <= 0 || height <= 0)
        return {};
    QImage image;
    // Only a single gray frame gives a grayscale image; every other set of frames is assembled as
    // RGB.
    if (frames.size() == 1 && p.format == SANE_FRAME_GRAY) {
        image = QImage(width, height, QImage::Format_Grayscale8);
        for (int y = 0; y < height; ++y) {
            const auto *in =
                reinterpret_cast<const uchar *>(frames.first().data.constData()) + qsizetype(y) * p.bytes_per_line;
            uchar *out = image.scanLine(y);
            for (int x = 0; x < width; ++x)
                out[x] = sample(in, x, p.depth);
        }
    } else {
        image = QImage(width, height, QImage::Format_RGB888);
        // The image is filled black first, so any channel or row that no frame supplies stays
        // zero.
        image.fill(Qt::black);
        for (const Frame &f : frames) {
            // Each frame's rows are capped at the first frame's height, because separate colour
            // passes may differ in length.
            const int rows = qMin(height, int(f.data.size() / qMax(1, f.p.bytes_per_line)));
            for (int y = 0; y < rows; ++y) {
                const auto *in =
                    reinterpret_cast<const uchar *>(f.data.constData()) + qsizetype(y) * f.p.bytes_per_line;
                uchar *out = image.scanLine(y);
                for (int x = 0; x < width; ++x) {
                    switch (f.p.format) {
                    case SANE_FRAME_RGB:
                        // An RGB frame holds three interleaved samples per pixel; a red, green or
                        // blue frame fills only its own channel of the same pixels.
                        for (int c = 0; c < 3; ++c)
                            out[3 * x + c] = sample(in, 3 * x + c, f.p.depth);
                        break;
                    case SANE_FRAME_RED:
                        out[3 * x] = sample(in, x, f.p.depth);
                        break;
                    case SANE_FRAME_GREEN:
                        out[3 * x + 1] = sample(in, x, f.p.depth);
                        break;
                    case SANE_FRAME_BLUE:
                        out[3 * x + 2] = sample(in, x, f.p.depth);
                        break;
                    default:
                        break;
                    }
                }
            }
        }
    }
    if (resolution > 0) {
        // Converts dots per inch to dots per metre with rounding, so 300 gives 11811.
        const int perMetre = int(resolution / 0.0254 + 0.5);
        image.setDotsPerMeterX(perMetre);
        image.setDotsPerMeterY(perMetre);
    }
    return image;
}

class SaneScanner : public Scanner {
public:
    // The SANE lock is held for the whole session, so a listing never overlaps a scan in this
    // process.
    QList<ScannerDevice> devices(QString *error) override
    {
        std::lock_guard lock(saneLock());
        SaneSession session;
        if (!session.ok()) {
            if (error)
                *error = session.error();
            return {};
        }
        return session.devices(error);
    }

    // Blocks until every page is read, the page callback declines a page, the scan is cancelled,
    // or an error occurs. In each case the result carries the number of pages delivered so far,
    // and a concurrent devices call waits until the scan ends.
    ScanResult scan(const ScanSettings &settings, const ScanProgress &progress, const ScanPage &page,
                    const std::shared_ptr<CancelToken> &stop) override
    {
        std::lock_guard lock(saneLock());
        ScanResult r;
        SaneSession session;
        if (!session.ok()) {
            r.error = QStringLiteral("the scanner system cannot be started: %1").arg(session.error());
            return r;
        }
        QString name = settings.device;
        // Without a device name the first listed device is used. If the list is empty, the
        // library's error is reported, or a plain message when the listing itself succeeded.
        if (name.isEmpty()) {
            QString why;
            const QList<ScannerDevice> list = session.devices(&why);
            if (list.isEmpty()) {
                r.error = why.isEmpty() ? QStringLiteral("no scanner found") : why;
                return r;
            }
            name = list.first().name;
        }
        SANE_Handle h = nullptr;
        // The name is passed in the local 8-bit encoding, the same one devices() decoded it from.
        const SANE_Status opened = sane_open(name.toLocal8Bit().constData(), &h);
        if (opened != SANE_STATUS_GOOD) {
            r.error = QStringLiteral("the scanner %1 cannot be opened: %2").arg(name, statusText(opened));
            return r;
        }
        // The guard is declared after a successful open, so every return below cancels any running
        // scan and closes the handle before the session's destructor calls sane_exit.
        auto closeDevice = qScopeGuard([h] {
            sane_cancel(h);
            sane_close(h);
        });
        r.error = applySettings(h, settings);
        if (!r.error.isEmpty())
            return r;
        // The resolution is read back after the settings are applied, so the image records the
        // value the device actually took.
        const int resolution = currentResolution(h);
        const bool feeder = settings.source == ScanSettings::Source::Feeder;
        // A page count of zero or less means one page on the flatbed, or as many pages as the
        // feeder holds; with the feeder the loop then runs until sane_start reports no documents.
        const int wanted = settings.pages > 0 ? settings.pages : (feeder ? INT_MAX : 1);
        // One 256 KiB chunk buffer is reused for every read; the bytes of each read are appended
        // to the current frame.
        std::vector<char> buffer(256 * 1024);

        for (int n = 0; n < wanted; ++n) {
            QList<Frame> frames;
            // Collects the frames of one page: a single gray or RGB frame, or up to three separate
            // colour passes, ending at the frame marked last.
            for (;;) {
                if (stop && stop->isCancelled()) {
                    r.cancelled = true;
                    return r;
                }
                const SANE_Status started = sane_start(h);
                // Running out of paper ends the run quietly only after at least one page and only
                // when no page count was requested; on the first page, or with an explicit count,
                // it is an error.
                if (started == SANE_STATUS_NO_DOCS && n > 0 && settings.pages <= 0) {
                    return r; // the feeder is empty: every page is in
                }
                if (started != SANE_STATUS_GOOD) {
                    r.error = started == SANE_STATUS_NO_DOCS
                                  ? QStringLiteral("no paper in the scanner")
                                  : QStringLiteral("the scan cannot start: %1").arg(statusText(started));
                    return r;
                }
                Frame f;
                // A line length of zero would leave the row count in toImage undefined, so it is
                // rejected here.
                if (sane_get_parameters(h, &f.p) != SANE_STATUS_GOOD || f.p.bytes_per_line <= 0) {
                    r.error = QStringLiteral("the scanner gave no picture format");
                    return r;
                }
                // A negative line count means the length is not known in advance. Then expected
                // stays 0, no space is reserved, and no progress is reported during the read.
                const qint64 expected = f.p.lines > 0 ? qint64(f.p.lines) * f.p.bytes_per_line : 0;
                // For three-pass colour, progress spans all passes: the red, green and blue passes
                // add 0, 100 and 200 before the sum is divided by 3. For example, the green pass
                // half read gives (100 + 50) / 3 = 50 percent.
                const int passes = f.p.format >= SANE_FRAME_RED && f.p.format <= SANE_FRAME_BLUE ? 3 : 1;
                const int pass = passes == 3 ? int(f.p.format - SANE_FRAME_RED) : 0;
                if (expected > 0)
                    f.data.reserve(expected);
                for (;;) {
                    if (stop && stop->isCancelled()) {
                        r.cancelled = true;
                        return r;
                    }
                    SANE_Int len = 0;
                    const SANE_Status st =
                        sane_read(h, reinterpret_cast<SANE_Byte *>(buffer.data()), SANE_Int(buffer.size()), &len);
                    if (st == SANE_STATUS_EOF)
                        break;
                    if (st != SANE_STATUS_GOOD) {
                        r.error = QStringLiteral("the scan stopped: %1").arg(statusText(st));
                        return r;
                    }
                    // A read may return zero bytes with a good status; the loop then simply reads
                    // again.
                    f.data.append(buffer.data(), len);
                    if (progress && expected > 0)
                        progress(r.pages,
                                 int((pass * 100 + qMin<qint64>(100, f.data.size() * 100 / expected)) / passes));
                }
                const bool last = f.p.last_frame;
                frames << std::move(f);
                // Three frames are the most a page can need, and the cap also ends the loop for a
                // device that never marks a frame as last.
                if (last || frames.size() >= 3)
                    break;
            }
            const QImage image = toImage(frames, resolution);
            // A page with zero width or zero rows gives a null image.
            if (image.isNull()) {
                r.error = QStringLiteral("the scanner delivered an empty page");
                return r;
            }
            if (progress)
                progress(r.pages, 100);
            // When the callback returns false, the scan ends normally with no error, and the
            // declined page is not counted.
            if (!page(image))
                return r;
            ++r.pages;
            // A flatbed starts each page afresh; a feeder goes on with its next sheet.
            if (!feeder)
                sane_cancel(h);
        }
        qCDebug(lcScanner) << "scanned" << r.pages << "pages from" << name;
        return r;
    }
};

} // namespace

// Each call gives a new scanner object; all such objects share the one SANE lock.
std::unique_ptr<Scanner> CreateSystemScanner()
{
    return std::make_unique<SaneScanner>();
}

} // namespace ov
