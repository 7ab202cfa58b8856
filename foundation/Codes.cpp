/*
 * Implements the shared lookups declared in Codes.h. These are file-time and version helpers,
 * case-folded text hashes, packing file extensions into four-byte type codes and back, and
 * bilingual texts for server result codes. It also handles local permission rules, which
 * LoadForbiddenPowers reads into a mutex-guarded list; ParsePowers then consults that list through
 * IsPowerForbidden, so the list should be loaded before any server answer is parsed.
 */
#include "foundation/Codes.h"
#include "foundation/Texts.h"

#include "platform/CodePage.h"
#include "platform/FileTimes.h"
#include "platform/ProgramPath.h"
#include "platform/ShellFolders.h"

#include <QFileInfo>
#include <QMutex>

#include <array>

namespace ov {

// An empty name or an invalid time fails before anything touches the file system.
bool SetFileModifiedTime(const QString &fileName, const QDateTime &localTime)
{
    if (fileName.isEmpty() || !localTime.isValid())
        return false;
    const qint64 ms = localTime.toMSecsSinceEpoch();
    // Floor division, so the nanosecond part stays non-negative before 1970: ms = -1500 gives
    // seconds -2 and nanoseconds 500,000,000.
    const qint64 seconds = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
    return SetFileModified(fileName, {seconds, (ms - seconds * 1000) * 1000000});
}

QString GetFileVersionText(const QString &fileName, const QString &format)
{
    // Executables here carry no version resource; only our own build knows its version.
    const QString self = ProgramPath();
    // An empty name stands for this program; any other file counts only when it resolves to the
    // program's own path.
    if (!fileName.isEmpty() && QFileInfo(fileName).canonicalFilePath() != self)
        return {};
    const QStringList parts = QStringLiteral(OV_VERSION).split(QLatin1Char('.'));
    // Version parts that are missing or not numbers stay 0, so "3.1" reads as 3, 1, 0, 0.
    int v[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4 && i < parts.size(); ++i)
        v[i] = parts[i].toInt();
    QString out = format;
    // The format takes four integers in order, printf style.
    for (int i = 0; i < 4; ++i) {
        const qsizetype p = out.indexOf(QStringLiteral("%d"));
        if (p < 0)
            break;
        out.replace(p, 2, QString::number(v[i]));
    }
    return out;
}

std::uint32_t IPv4ToInt(const QString &text)
{
    const QStringList parts = TrimText(text).split(QLatin1Char('.'));
    if (parts.size() != 4)
        return 0;
    std::uint32_t r = 0;
    for (const QString &p : parts) {
        bool ok = false;
        int v = p.toInt(&ok, 10);
        if (!ok)
            v = 0;
        if (v < 0 || v > 255)
            return 0;
        r = r * 256 + std::uint32_t(v);
    }
    return r;
}

namespace {

// Hashes the ANSI bytes, folding only ASCII capitals to lower case, and stops at the first zero
// byte. Each byte is shifted in four bits at a time; the top bits selected by Mask are folded back
// Shift places and cleared. The running byte sum is added at the end, wrapping in H.
template <typename H, int Shift, H Mask> H elfHash(const QString &text)
{
    const QByteArray bytes = ToAnsi(text);
    H h = 0;
    std::uint32_t sum = 0;
    for (char ch : bytes) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == 0)
            break;
        if (c >= 'A' && c <= 'Z')
            c = c - 'A' + 'a';
        sum += c;
        h = (h << 4) + c;
        const H g = h & Mask;
        h = (h ^ (g >> Shift)) & ~g;
    }
    return H(h + sum);
}

} // namespace

std::uint32_t TextHash32(const QString &text)
{
    return elfHash<std::uint32_t, 24, 0xF0000000u>(text);
}

std::uint64_t TextHash64(const QString &text)
{
    return elfHash<std::uint64_t, 56, 0xFF00000000000000ull>(text);
}

bool IsValidEmail(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '$' ||
                        u == '%' || u == '\'' || u == '+' || u == '-' || u == '.' || u == '@' || u == '_';
        if (!ok)
            return false;
    }
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    if (at < 0)
        return false;
    const QString local = text.left(at), domain = text.mid(at + 1);
    auto dotsOk = [](const QString &s) {
        return !s.startsWith(QLatin1Char('.')) && !s.endsWith(QLatin1Char('.')) && !s.contains(QStringLiteral(".."));
    };
    // The domain must also have at least one dot and no second '@'.
    if (local.isEmpty() || local.size() > 64 || !dotsOk(local))
        return false;
    if (domain.isEmpty() || domain.size() > 256 || !dotsOk(domain) || domain.contains(QLatin1Char('@')) ||
        !domain.contains(QLatin1Char('.')))
        return false;
    const QStringList labels = domain.split(QLatin1Char('.'));
    // The hyphen check runs over every label except the last.
    for (qsizetype i = 0; i + 1 < labels.size(); ++i)
        if (labels[i].startsWith(QLatin1Char('-')) || labels[i].endsWith(QLatin1Char('-')))
            return false;
    return true;
}

// Packs the low bytes of the first four characters that lie in 33..8363, each shifting the code
// left eight bits; other characters are skipped without a shift. "PDF" gives 0x706466, and
// "sldprt" keeps only "sldp".
std::uint32_t FileTypeCode(const QString &extension)
{
    const QString ext = TrimText(extension).toLower();
    std::uint32_t code = 0;
    for (qsizetype i = 0; i < 4 && i < ext.size(); ++i) {
        const char16_t u = ext[i].unicode();
        if (u >= 33 && u <= 8363)
            code = (code << 8) | (u & 0xFF);
    }
    return code;
}

namespace {

// Extensions whose four-letter code stands for a longer name.
struct LongExt {
    const char *code;
    const char *ext;
};
// Type codes keep four letters, so these map the cut-off codes back to their full extensions in
// FileTypeExt.
constexpr LongExt kLongExts[] = {{"sldp", "sldprt"}, {"slda", "sldasm"}, {"sldd", "slddrw"}, {"shtm", "shtml"}};

constexpr const char *kImageExts[] = {"bw",  "bmp", "cel", "cut", "dib", "fax", "gif",  "icb",  "jpg",
                                      "nef", "pal", "pbm", "pcc", "pcd", "pcx", "pdd",  "pgm",  "pic",
                                      "png", "ppm", "psd", "psp", "ral", "rgb", "rle",  "rpf",  "sgi",
                                      "src", "tga", "tif", "vda", "vst", "win", "jpeg", "rgba", "tiff"};

constexpr const char *kCadExts[] = {"asm", "dwg",  "dxf",  "pcl",  "plt",  "prn",
                                    "prt", "easm", "slda", "sldd", "sldp", "step"};

// Each entry's code is recomputed on every call, with a linear scan.
template <size_t N> bool codeIn(std::uint32_t code, const char *const (&exts)[N])
{
    for (const char *e : exts)
        if (FileTypeCode(QLatin1String(e)) == code)
            return true;
    return false;
}

} // namespace

// Reads bytes from the high one down and drops any outside 0x21..0x7F, so the empty high bytes of
// a short code vanish: 0x706466 gives "pdf". A character above 255 does not come back as itself,
// because only its low byte was kept.
QString FileTypeExt(std::uint32_t code)
{
    for (const LongExt &l : kLongExts)
        if (FileTypeCode(QLatin1String(l.code)) == code)
            return QLatin1String(l.ext);
    QString out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned b = (code >> shift) & 0xFF;
        if (b >= 0x21 && b <= 0x7F)
            out += QChar(char16_t(b));
    }
    return out;
}

bool IsImageType(std::uint32_t code)
{
    // Code 0, from an empty or unusable extension, never counts as an image.
    return code != 0 && codeIn(code, kImageExts);
}

bool IsCadType(std::uint32_t code)
{
    return code != 0 && codeIn(code, kCadExts);
}

namespace {

struct ResultText {
    int code;
    const char *cn;
    const char *en;
};

// Looked up by the masked code, so a code that is not listed (1, 9, 26 and others) gives an empty
// text.
constexpr ResultText kResultTexts[] = {
    {0, "未知错误", "Unknown error"},
    {2, "链接超时", "Connection timed out"},
    {3, "可以上传", "Uploading is enabled"},
    {4, "文件重复", "Duplicate files are found."},
    {5, "用户被禁用", "The user account is disabled."},
    {6, "用户空间不足", "Out of space"},
    {7, "不是合法的用户编号", "This is not the legal user code."},
    {8, "此文件已经不存在", "The file doesn't exist."},
    {10, "可以下载", "Downloading is enabled."},
    {11, "创建文件错误", "Error in creating file"},
    {12, "打开文件错误", "Error in opening file"},
    {13, "没有权限", "No privilege"},
    {14, "文件已锁定", "The file has been locked."},
    {15, "文件是旧版本", "This is old vision."},
    {16, "文件内容没有变化", "There is no change in content."},
    {17, "没有签出该文件", "The file has not been checked out."},
    {18, "文件夹不存在", "The folder doesn't exist."},
    {19, "存在锁定文件", "There is a locked file."},
    {20, "存在相同的文件夹或者找不到父文件夹", "There is duplicate folder or no father folder."},
    {21, "无效数据或者服务器保存数据错误", "Invalid data or create file error"},
    {22, "不能给自己授权", "You cannot grant permission to yourself."},
    {23, "错误的搜索条件", "Wrong search criteria"},
    {24, "文件未通过上传审核，不能使用", "The file is disabled without audit approval for uploading."},
    {25, "文件已删除", "The file is deleted."},
    {27, "该文件需要审核才能下载，已为您提交审核申请",
     "An application has been submitted because audit approval is required to download the file."},
    {28, "该文件需要审核才能预览，已为您提交审核申请",
     "An application has been submitted because audit approval is required to review the file."},
    {29, "该文件需要通过修改审核才能修改成功，已经发起审核流程",
     "An application has been submitted because audit approval is required to edit the file."},
    {30, "该文件正在进行修改审核", "The file is in the process of Edit audit."},
    {31, "该文件夹下存在相同名称的文件并且已归档",
     "Presence of the same name files already exists in the folder and archived"},
    {32, "存在归档文件", "There is a archived file."},
    {33, "文件已归档", "File has been archived."},
    {34, "文件大小超出允许上传的文件大小限制！", "File size exceeds the allowed upload file size limit!"},
    {35, "文件先签出后才能上传(签入)新版本！",
     "File is allowed to be uploaded (or checked in) only after it's been checked out.!"},
    {37, "没有创建文件夹权限", "No privilege of create folder"},
    {38, "没有相应的密级", "No relevent classificaion"},
    {39, "父文件夹为空", "Father folder is null"},
    {52, "服务器文件比本地文件旧", "Server files for the old version"},
    {53, "保存文件失败", "Save file error"},
    {55, "此文件和回收站内文件重复，文件已经从回收站恢复",
     "This file is duplicated with the files in the recycle, recovered from the recycle."},
    {60, "强制文件审核限制", "Document forcibly custom audit limited"},
    {61, "您下载文件的数量超出系统规定的数量，请联系管理员！",
     "The maximum number of downloaded files is exceeded. Please contact Administrator!"},
    {101, "服务器数端据错误或者网络错误", "Server data error or network error "},
};

// Guards the list, which LoadForbiddenPowers replaces and IsPowerForbidden reads, possibly from
// different threads.
QMutex g_powersMutex;
QList<int> g_forbiddenPowers;

} // namespace

QString GetResultText(int code, THS_Language language)
{
    if (language != HSL_CN && language != HSL_ENG)
        return {};
    // For example, code 130 masks to 2 and reads as the timeout text; no masked code can reach
    // past 127.
    const int c = code & 0x7F;
    for (const ResultText &r : kResultTexts)
        if (r.code == c)
            return Tr({r.cn, r.en}, language);
    return {};
}

void LoadForbiddenPowers()
{
    // When no install folder is found this is empty, and the file name is then opened as given,
    // relative to the current folder.
    const QString folder = GetServerInstallFolder();
    QString text;
    try {
        text = LoadTextFile(folder + QStringLiteral("cof_custom.sys"));
    } catch (...) {
        text.clear();
    }
    QList<int> list;
    for (const QString &entry :
         SplitToStringArray(GetTagValue(text, QStringLiteral("ForbidPower")), QLatin1Char(','))) {
        bool ok = false;
        const int n = entry.toInt(&ok, 10);
        // An entry that is not a number becomes 0, which forbids permission 0.
        list.append(ok ? n : 0);
    }
    // The list is built outside the lock and swapped in whole, so readers see either the old list
    // or the new one.
    QMutexLocker lock(&g_powersMutex);
    g_forbiddenPowers = list;
}

bool IsPowerForbidden(int number)
{
    QMutexLocker lock(&g_powersMutex);
    return g_forbiddenPowers.contains(number);
}

// Reads two answer formats; forbidden numbers are left out of both.
THS_MemberPowers ParsePowers(const QString &answer)
{
    THS_MemberPowers set;
    // With "v3" anywhere in the answer, the answer is read by position: a '1' at 1-based position
    // i, for i from 21 up to 108 or the answer's length, sets bit i. A '1' at index 20 sets bit
    // 21.
    if (answer.contains(QStringLiteral("v3"))) {
        const qsizetype last = std::min<qsizetype>(answer.size(), 108);
        for (qsizetype i = 21; i <= last; ++i)
            if (answer[i - 1] == QLatin1Char('1') && !IsPowerForbidden(int(i)))
                set.set(size_t(i));
    } else {
        // Otherwise each permission 0..63 is set when "[n]Y[/n]" appears, e.g. "[5]Y[/5]" sets bit
        // 5.
        for (int i = 0; i <= 63; ++i)
            if (!IsPowerForbidden(i) && answer.contains(QStringLiteral("[%1]Y[/%1]").arg(i)))
                set.set(size_t(i));
    }
    return set;
}

bool IsOfficeEditExtension(const QString &extension)
{
    static const QStringList list = {QStringLiteral("doc"),  QStringLiteral("docx"), QStringLiteral("xls"),
                                     QStringLiteral("xlsx"), QStringLiteral("xlsm"), QStringLiteral("ppt"),
                                     QStringLiteral("pptx"), QStringLiteral("dps"),  QStringLiteral("wps"),
                                     QStringLiteral("et")};
    // The extension is compared without its dot: "DOCX" matches, ".doc" does not.
    return list.contains(extension.toLower());
}

} // namespace ov
