/*
 * Runs check-out, check-out cancelling and check-in of server files against a local folder. Each
 * of the three batch operations loops over its files, stops once cancelled() is true, and passes
 * every result to report, which also feeds OnProgress. Check-out locks the file, uses the time
 * rules and Questions to decide whether to download over an existing local copy, and records the
 * path under the key in FRecords. Check-in finds the copy through that record, uploads it, and
 * lets CheckinEffectOf decide whether the record is erased and the lock given up. Each run makes
 * its own client through MakeClient, and local paths are checked for links before they are touched
 * or sent.
 */
#include "editing/VersionControl.h"

#include "editing/EditQuestions.h"
#include "editing/EditTexts.h"
#include "foundation/Codes.h"
#include "foundation/Errors.h"
#include "foundation/SafePath.h"
#include "platform/SafeFolder.h"
#include "protocol/ProtocolCodes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <optional>

namespace ov {

namespace {

// A separator is added only when the folder lacks a trailing one, and cleanPath turns separators
// into "/", so "/home/u/work" and "a.txt" give "/home/u/work/a.txt".
QString joinLocal(const QString &folder, const QString &name)
{
    QString out = folder;
    if (!out.endsWith(QLatin1Char('/')) && !out.endsWith(QDir::separator()))
        out += QDir::separator();
    return QDir::cleanPath(out + name);
}

// Acts on a plain file through a descriptor opened without following a link at its name, so
// that a link put there in the meantime changes nothing elsewhere.
template <typename Act> bool onPlainFile(const QString &path, Act act)
{
    const QFileInfo info(path);
    // False when the folder cannot be opened or the name is not reported there as a plain file, as
    // with a missing file, a folder or a link.
    const std::unique_ptr<SafeFolder> folder = SafeFolder::Open(info.absolutePath(), {}, false);
    if (!folder || folder->entry(info.fileName()) != SafeFolder::Entry::File)
        return false;
    const int fd = folder->openRead(info.fileName());
    QFile file;
    // With AutoCloseHandle the QFile owns the descriptor and closes it when it goes out of scope.
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return false;
    return act(file);
}

} // namespace

// OldVersion and Unchanged share one effect, and UploadEnabled and AuditStarted share another. Any
// other code gives all three fields false, so a failed upload keeps both the record and the lock.
CheckinEffect CheckinEffectOf(int uploadResult)
{
    switch (uploadResult) {
    case rc::UploadEnabled: // the new version is the current one
        return {true, false, true};
    case rc::OldVersion: // the server's copy is newer
    case rc::Unchanged:  // nothing changed
        return {true, true, false};
    case rc::AuditStarted: // stored, waiting for its audit
        return {true, false, true};
    default:
        return {false, false, false};
    }
}

// Only ".asm" files, in any case, are redirected, to the sibling "<name>.asm.<n>" with the largest
// n. For "x.asm" beside "x.asm.1" and "x.asm.12" this gives "x.asm.12". Suffixes that are longer
// than 8 characters, signed, non-numeric or 0 are skipped, and with none left the result is
// "x.asm.0".
QString CheckinUploadPath(const QString &path)
{
    const QFileInfo info(path);
    if (info.suffix().toLower() != QLatin1String("asm"))
        return path;
    const QString prefix = info.fileName() + QLatin1Char('.');
    qint64 largest = 0;
    const QFileInfoList siblings = info.dir().entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo &s : siblings) {
        if (!s.fileName().startsWith(prefix))
            continue;
        const QString rest = s.fileName().mid(prefix.size());
        bool ok = false;
        const qint64 n = rest.size() <= 8 ? rest.toLongLong(&ok, 10) : 0;
        if (ok && n > largest && !rest.startsWith(QLatin1Char('+')) && !rest.startsWith(QLatin1Char('-')))
            largest = n;
    }
    return path + QLatin1Char('.') + QString::number(largest);
}

bool MayOverwriteWithoutAsking(const QDateTime &localModified, const QDateTime &serverModified)
{
    // True unless the local copy is more than 5 seconds newer: with the local copy 7 s later the
    // difference is -7000 and the user is asked. An invalid time on either side gives 0 and allows
    // the overwrite.
    return localModified.msecsTo(serverModified) >= -5000;
}

bool LocalCopyMayHoldChanges(const QDateTime &localModified, const QDateTime &serverModified)
{
    // True only when the server time is valid and more than 5 seconds later, e.g. 6 s. Copies
    // within 5 s either way trigger neither question.
    return serverModified.isValid() && localModified.msecsTo(serverModified) > 5000;
}

TVersionControl::TVersionControl(THS_Language language, TCheckoutRecords records)
    : FLanguage(language), FRecords(std::move(records))
{
}

void TVersionControl::report(QList<VersionResult> &out, VersionResult r)
{
    // Progress is told before the result is stored, in the same order as the results.
    if (OnProgress)
        OnProgress(r.subject, r.text);
    out.append(std::move(r));
}

VersionResult TVersionControl::checkOutOne(TRobotTcpClient &client, const VersionFile &file,
                                           const CheckoutOptions &options, bool openIt)
{
    VersionResult r{file.key, file.name, {}, 0, false};
    // A name that is not a plain file name is refused before any server call.
    if (!IsPlainFileName(file.name)) {
        r.text = Tr(edittext::BadLocalName, FLanguage).arg(file.name);
        return r;
    }
    QString local = joinLocal(options.folder, file.name);
    // A link named like the file is not the working copy: nothing is locked, changed or fetched.
    if (IsLinkOrNonFile(local)) {
        r.subject = local;
        r.text = Tr(edittext::NotAWorkingCopy, FLanguage).arg(QDir::toNativeSeparators(local));
        return r;
    }
    const int lock = client.LockFile(file.key);
    // The lock result stays the reported code unless a later step replaces it.
    r.code = lock;
    bool ok = false;
    QString raised;
    if (lock == rc::Done) {
        try {
            const QFileInfo info(local);
            if (info.exists()) {
                // Adds owner write to an existing copy through onPlainFile, so a link put there
                // meanwhile is left alone; the outcome is not checked.
                const QFileDevice::Permissions mode = info.permissions() | QFileDevice::WriteOwner;
                onPlainFile(local, [mode](QFile &f) { return f.setPermissions(mode); });
            }
            const QDateTime serverTime = client.GetLastModifyTime(file.key);
            const bool exists = QFileInfo::exists(local);
            // Keeping local changes with a copy present means no download, only the check below
            // that the file may be downloaded.
            bool download = !options.keepLocalChanges || !exists;
            const QDateTime localTime = QFileInfo(local).lastModified();
            std::optional<UserAnswer> answer;
            // Lets an open question end when the run is cancelled.
            const auto stopped = [this] { return cancelled(); };
            if (download && exists && !MayOverwriteWithoutAsking(localTime, serverTime))
                answer = AskEditing(Questions, NewerLocalQuestion(local, FLanguage, true), stopped);
            // A copy fetched from the server carries the server's time; an older one that does
            // not may hold the user's changes and is never replaced unasked.
            else if (download && exists && LocalCopyMayHoldChanges(localTime, serverTime))
                answer = AskEditing(Questions, ChangedLocalQuestion(local, FLanguage), stopped);
            if (answer) {
                // Any answer except No downloads.
                download = answer->choice != UserAnswer::Choice::No;
                // Keep both: the local file stays as it is, and the working copy goes beside it.
                if (answer->choice == UserAnswer::Choice::KeepBoth) {
                    const QString beside = KeepBothPath(local);
                    // Without a path beside the local file nothing is downloaded, and the original
                    // local file is what gets recorded.
                    if (beside.isEmpty())
                        download = false;
                    else
                        local = beside;
                }
            }
            if (download) {
                r.code = client.DownloadFile(
                    local, QStringLiteral("[IsCheckout]True[/IsCheckout][IsReplace]True[/IsReplace]"), file.key);
                ok = r.code == filechannel::DownloadAccepted;
                if (ok && serverTime.isValid())
                    onPlainFile(local, [&serverTime](QFile &f) {
                        return f.setFileTime(serverTime, QFileDevice::FileModificationTime);
                    });
            } else {
                r.code = client.CanDownloadFile(file.key);
                ok = r.code == rc::MayDownload;
            }
        } catch (const OvError &e) {
            raised = e.text();
        }
    }
    if (!ok) {
        // The message comes from a raised error first, then the client's last error, then the text
        // for the code.
        r.text = raised.isEmpty() ? client.GetLastError() : raised;
        if (r.text.isEmpty())
            r.text = GetResultText(r.code, FLanguage);
        // A lock someone else holds is not ours to give up.
        if (lock != rc::Locked)
            client.UnLockFile(true, file.key);
        return r;
    }
    // Without its record a later check-in cannot find the copy: the check-out is given up.
    if (!FRecords.RecordCheckout(local, file.key)) {
        r.subject = local;
        r.text = Tr(edittext::RecordNotWritten, FLanguage).arg(QDir::toNativeSeparators(FRecords.CheckoutFileName()));
        client.UnLockFile(true, file.key);
        return r;
    }
    r.ok = true;
    r.subject = local;
    r.text = Tr(edittext::CheckOut, FLanguage);
    // A failed open is only told to OnProgress; the check-out still counts as done.
    if (openIt && OpenFile && !OpenFile(local)) {
        if (OnProgress)
            OnProgress(local, Tr(edittext::OpenFailed, FLanguage));
    }
    return r;
}

QList<VersionResult> TVersionControl::CheckOut(const QList<VersionFile> &files, const CheckoutOptions &options)
{
    QList<VersionResult> out;
    auto client = MakeClient(kEditUploadTimeoutMs);
    // Only a single file is opened; with several, the folder is opened instead.
    const bool openOne = options.open && files.size() == 1;
    // An answer "to all" stands for the rest of this run only.
    UserQuestions *const asker = Questions;
    std::optional<RunQuestions> run;
    if (asker)
        Questions = &run.emplace(*asker);
    // Puts the caller's Questions back on every way out, so the run's wrapper never outlives the
    // run.
    const auto restore = qScopeGuard([this, asker] { Questions = asker; });
    for (const VersionFile &f : files) {
        if (cancelled())
            break;
        report(out, checkOutOne(*client, f, options, openOne));
    }
    if (options.open && files.size() > 1 && OpenFolder)
        OpenFolder(options.folder);
    return out;
}

QList<VersionResult> TVersionControl::CancelCheckout(const QList<VersionFile> &files)
{
    QList<VersionResult> out;
    auto client = MakeClient(kEditUploadTimeoutMs);
    for (const VersionFile &f : files) {
        if (cancelled())
            break;
        VersionResult r{f.key, f.name, {}, client->UnLockFile(true, f.key), false};
        // The record is erased only when the unlock returns Done; otherwise the client's last
        // error is the text and the record stays.
        if (r.code == rc::Done) {
            FRecords.EraseCheckoutRecord(f.key);
            r.ok = true;
            r.text = Tr(edittext::CancelCheckOut, FLanguage);
        } else {
            r.text = client->GetLastError();
        }
        report(out, std::move(r));
    }
    return out;
}

QList<VersionResult> TVersionControl::BathCheckin(const QList<VersionFile> &files)
{
    QList<VersionResult> out;
    auto client = MakeClient(kEditUploadTimeoutMs);
    for (const VersionFile &f : files) {
        if (cancelled())
            break;
        const QString path = FRecords.CheckoutPath(f.key);
        VersionResult r{f.key, f.name, {}, 0, false};
        // A link put where the working copy was is not sent; the record stays for the copy.
        if (!path.isEmpty() && IsLinkOrNonFile(path)) {
            r.subject = path;
            r.text = Tr(edittext::NotAWorkingCopy, FLanguage).arg(QDir::toNativeSeparators(path));
            report(out, std::move(r));
            continue;
        }
        // Without a working copy nothing is sent; the server is asked whether the file is in a
        // write audit, and a reply of 1 gives the Modify text, any other the Missing text.
        if (path.isEmpty() || !QFileInfo(path).isFile()) {
            try {
                r.code = client->IsInWriteAudit(f.key);
                r.text = Tr(r.code == 1 ? edittext::Modify : edittext::Missing, FLanguage);
            } catch (const OvError &e) {
                r.text = e.text(); // the server could not be asked
            }
            report(out, std::move(r));
            continue;
        }
        r.subject = path;
        const QString upload = CheckinUploadPath(path);
        if (IsLinkOrNonFile(upload)) {
            r.text = Tr(edittext::NotAWorkingCopy, FLanguage).arg(QDir::toNativeSeparators(upload));
            report(out, std::move(r));
            continue;
        }
        if (!QFileInfo(upload).isFile()) {
            r.text = Tr(edittext::Missing, FLanguage);
            report(out, std::move(r));
            continue;
        }
        r.code = client->UploadFile2(upload, QStringLiteral("[IsCheckin]True[/IsCheckin]"), f.key);
        const CheckinEffect effect = CheckinEffectOf(r.code);
        // Every code but UploadEnabled, AuditStarted included, takes its text from the client's
        // last error.
        r.text = r.code == rc::UploadEnabled ? Tr(edittext::CheckIn, FLanguage) : client->GetLastError();
        if (effect.eraseRecord)
            FRecords.EraseCheckoutRecord(f.key);
        if (effect.unlock)
            client->UnLockFile(true, f.key);
        r.ok = effect.success;
        report(out, std::move(r));
    }
    return out;
}

QString TVersionControl::DefaultCheckoutFolder(std::int64_t firstKey, const QString &lastCheckoutPath,
                                               const QString &workRoot)
{
    QString record;
    // With a zero key the server is not asked and the record stays empty.
    if (firstKey != 0)
        record = MakeClient(kEditRequestTimeoutMs)->GetServerPath(firstKey, false);
    // The fallbacks run in order: the record resolved through FRecords, the last check-out path,
    // the record's PathStr server folder under workRoot, and finally workRoot itself.
    QString folder = ResolveLocalPath(record, FRecords);
    if (folder.isEmpty())
        folder = lastCheckoutPath;
    if (folder.isEmpty())
        folder = ServerFolderLocalPath(workRoot, GetTagValue(record, QStringLiteral("PathStr")));
    if (folder.isEmpty())
        folder = workRoot;
    return folder;
}

} // namespace ov
