// Document conversions through a real headless office instance, with documents made here.
#include "platform/OfficeSuite.h"
#include "platform/CancelToken.h"
#include "tests/support/Loopback.h"
#include "tests/support/TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QPdfDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ov;
using Kind = OfficeSuite::Failure::Kind;

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// An HTML text of the given number of pages, each started by a page break.
QByteArray pagesHtml(int pages)
{
    QByteArray html = "<html><head><meta charset=\"utf-8\"></head><body>";
    for (int i = 1; i <= pages; ++i)
        html += QByteArray(i > 1 ? "<p style=\"page-break-before: always\">" : "<p>") + "Seite " +
                QByteArray::number(i) + " 第" + QByteArray::number(i) + "页</p>";
    return html + "</body></html>";
}

// The page count of a PDF file; -1 when it is not a readable PDF.
int pdfPages(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.read(5).startsWith("%PDF-"))
        return -1;
    QPdfDocument pdf;
    if (pdf.load(path) != QPdfDocument::Error::None)
        return -1;
    return pdf.pageCount();
}

bool processExists(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

class OfficeSuiteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!office.isInstalled())
            GTEST_FAIL() << "LibreOffice is not installed (scripts/install-deps)";
    }
    QString path(const QString &name) const { return dir.filePath(name); }

    // What a stopped instance may have left: its profile (in the temporary folder) and the
    // socket of the pipe it was driven through.
    QStringList leftovers() const
    {
        QStringList found = QDir(temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        found += QDir(QStringLiteral("/tmp"))
                     .entryList({QStringLiteral("OSL_PIPE_%1_ov_office_%2_*").arg(::getuid()).arg(::getpid())},
                                QDir::System | QDir::Hidden);
        return found;
    }

    QTemporaryDir dir;
    QTemporaryDir temp;
    test::ScopedEnv tempEnv{"TMPDIR", QFile::encodeName(temp.path())};
    OfficeSuite office;
};

// Each kind of source reaches the export of its kind, in one instance that stays for the next.
TEST_F(OfficeSuiteTest, ConvertsEachKindInOneInstance)
{
    EXPECT_TRUE(office.versionText().startsWith(QLatin1String("LibreOffice "))) << office.versionText().toStdString();
    EXPECT_GE(office.majorVersion(), 6);
    EXPECT_EQ(office.processId(), 0);

    // A name with spaces, quotes, a hash, a percent sign and Chinese characters travels as a URL.
    const QString text = path(QStringLiteral("年度 报告 \"草稿\" #1 50%.html"));
    writeFile(text, pagesHtml(3));
    writeFile(path(QStringLiteral("table.csv")), "name,amount\nalpha,1\nbeta,2\n");
    writeFile(path(QStringLiteral("shape.svg")),
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"100\">"
              "<rect x=\"10\" y=\"10\" width=\"100\" height=\"50\" fill=\"blue\"/></svg>");

    // Two slides in the flat form of the open document format.
    QByteArray slides = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                        "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                        "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
                        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                        "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" office:version=\"1.2\" "
                        "office:mimetype=\"application/vnd.oasis.opendocument.presentation\">"
                        "<office:body><office:presentation>";
    for (const char *name : {"one", "two"})
        slides += QByteArray("<draw:page draw:name=\"") + name +
                  "\"><draw:frame svg:x=\"2cm\" svg:y=\"2cm\" svg:width=\"10cm\" svg:height=\"3cm\">"
                  "<draw:text-box><text:p>Slide</text:p></draw:text-box></draw:frame></draw:page>";
    writeFile(path(QStringLiteral("slides.fodp")), slides + "</office:presentation></office:body></office:document>");

    // Word processing and presentations through a real .docx and .pptx made by the same instance.
    const QString docx = path(QStringLiteral("made here.docx"));
    OfficeSuite::Failure f = office.convert(text, docx, QStringLiteral("MS Word 2007 XML"));
    ASSERT_FALSE(f.failed()) << f.text(false).toStdString();
    const QString pptx = path(QStringLiteral("made here.pptx"));
    f = office.convert(path(QStringLiteral("slides.fodp")), pptx, QStringLiteral("Impress MS PowerPoint 2007 XML"));
    ASSERT_FALSE(f.failed()) << f.text(false).toStdString();
    const qint64 pid = office.processId();
    ASSERT_TRUE(processExists(pid));
    EXPECT_EQ(leftovers().size(), 2); // the running instance's profile and pipe

    const struct {
        QString source;
        int pages;
    } cases[] = {
        {text, 3}, {docx, 3}, {pptx, 2}, {path(QStringLiteral("table.csv")), 1}, {path(QStringLiteral("shape.svg")), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        const QString pdf = c.source + QStringLiteral(" 预览.pdf");
        f = office.convertToPdf(c.source, pdf);
        ASSERT_FALSE(f.failed()) << f.text(false).toStdString();
        EXPECT_EQ(pdfPages(pdf), c.pages);
        EXPECT_EQ(office.processId(), pid);
    }
    // Nothing but the documents and their results: no partial files left beside them.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 4 + 2 + 5);
}

// A listener on loopback that counts who connects to it: a document whose picture is fetched
// from it shows up here.
class Canary {
public:
    Canary() : fd(test::ListenLoopback(port))
    {
        watcher = std::thread([this] {
            while (!stopping) {
                const int c = test::AcceptWithin(fd, 100);
                if (c >= 0) {
                    ++connections;
                    ::close(c);
                }
            }
        });
    }
    ~Canary() { stop(); }
    // Stops listening; what connected until then is counted.
    int stop()
    {
        if (watcher.joinable()) {
            stopping = true;
            watcher.join();
            for (int c; (c = test::AcceptWithin(fd, 0)) >= 0; ++connections)
                ::close(c);
            ::close(fd);
        }
        return connections;
    }
    QByteArray url(const char *name) const { return "http://127.0.0.1:" + QByteArray::number(port) + "/" + name; }

private:
    quint16 port = 0;
    int fd;
    std::atomic<bool> stopping{false};
    std::atomic<int> connections{0};
    std::thread watcher;
};

// A document in the flat form of the open document format (text or slides) with one picture
// linked, not stored.
QByteArray linkedPictureFlat(const QByteArray &url, bool slides)
{
    const QByteArray picture = "<draw:frame draw:name=\"pic\" text:anchor-type=\"as-char\" svg:x=\"1cm\" svg:y=\"1cm\" "
                               "svg:width=\"2cm\" svg:height=\"2cm\"><draw:image xlink:href=\"" +
                               url +
                               "\" xlink:type=\"simple\" xlink:show=\"embed\" xlink:actuate=\"onLoad\"/></draw:frame>";
    const QByteArray body =
        slides ? "<office:presentation><draw:page draw:name=\"one\">" + picture + "</draw:page></office:presentation>"
               : "<office:text><text:p>Linked picture " + picture + "</text:p></office:text>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
           "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
           "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
           "xmlns:xlink=\"http://www.w3.org/1999/xlink\" office:version=\"1.2\" office:mimetype=\"" +
           QByteArray(slides ? "application/vnd.oasis.opendocument.presentation"
                             : "application/vnd.oasis.opendocument.text") +
           "\"><office:body>" + body + "</office:body></office:document>";
}

// Documents that link a picture on a listener of the test: each converts, the listener sees no
// connection, and the link is still in the document (so there was something to fetch). The
// office reads them by their content: an open document and its flat form under a Word name,
// slides under a PowerPoint name, and HTML with a style sheet and a background besides, which
// its import would fetch on its own.
TEST_F(OfficeSuiteTest, ConversionLoadsNothingFromOutside)
{
    Canary canary;
    const QByteArray picture = canary.url("picture.png");
    const QString flat = path(QStringLiteral("flat.fodt"));
    writeFile(flat, linkedPictureFlat(picture, false));
    const QString odt = path(QStringLiteral("packed.odt"));
    for (const auto &[target, filter] :
         {std::pair{path(QStringLiteral("linked.docx")), "MS Word 2007 XML"}, std::pair{odt, "writer8"}}) {
        const OfficeSuite::Failure f = office.convert(flat, target, QLatin1String(filter));
        ASSERT_FALSE(f.failed()) << f.text(false).toStdString();
    }
    ASSERT_TRUE(QFile::rename(odt, path(QStringLiteral("packed.doc"))));
    ASSERT_TRUE(QFile::rename(flat, path(QStringLiteral("flat.doc"))));
    writeFile(path(QStringLiteral("slides.ppt")), linkedPictureFlat(picture, true));
    writeFile(path(QStringLiteral("page.doc")), "<html><head><link rel=\"stylesheet\" href=\"" +
                                                    canary.url("style.css") + "\"></head><body background=\"" +
                                                    canary.url("background.png") + "\"><p>Linked picture <img src=\"" +
                                                    picture + "\" width=\"40\" height=\"40\"></p></body></html>");

    const char *const text = "OpenDocument Text Flat XML";
    const struct {
        const char *name;
        const char *flatFilter; // an export that keeps the link as it is
    } cases[] = {
        {"linked.docx", text}, {"packed.doc", text},
        {"flat.doc", text},    {"slides.ppt", "OpenDocument Presentation Flat XML"},
        {"page.doc", text},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = path(QLatin1String(c.name));
        OfficeSuite::Failure f = office.convertToPdf(source, source + QStringLiteral(".pdf"));
        ASSERT_FALSE(f.failed()) << f.text(false).toStdString();
        EXPECT_EQ(pdfPages(source + QStringLiteral(".pdf")), 1);
        f = office.convert(source, source + QStringLiteral(".flat"), QLatin1String(c.flatFilter));
        ASSERT_FALSE(f.failed()) << f.text(false).toStdString();
        EXPECT_TRUE(test::ReadFileBytes(source + QStringLiteral(".flat")).contains(picture));
    }
    EXPECT_EQ(canary.stop(), 0);
}

// Callers on several threads take turns in the one instance.
TEST_F(OfficeSuiteTest, ConversionsFromSeveralThreadsTakeTurns)
{
    constexpr int kThreads = 3;
    OfficeSuite::Failure results[kThreads];
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        const QString source = path(QStringLiteral("t%1.html").arg(i));
        writeFile(source, pagesHtml(i + 1));
        threads.emplace_back(
            [&, i, source] { results[i] = office.convertToPdf(source, source + QStringLiteral(".pdf")); });
    }
    for (std::thread &t : threads)
        t.join();
    const qint64 pid = office.processId();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_FALSE(results[i].failed()) << results[i].text(false).toStdString();
        EXPECT_EQ(pdfPages(path(QStringLiteral("t%1.html.pdf").arg(i))), i + 1);
    }
    // One instance served them all: one profile, one pipe.
    EXPECT_TRUE(processExists(pid));
    EXPECT_EQ(leftovers().size(), 2);
}

TEST_F(OfficeSuiteTest, InstanceThatEndedIsReplacedOnTheNextConversion)
{
    const QString source = path(QStringLiteral("a.html"));
    writeFile(source, pagesHtml(2));
    ASSERT_FALSE(office.convertToPdf(source, path(QStringLiteral("1.pdf"))).failed());
    const qint64 first = office.processId();
    ASSERT_EQ(::kill(-pid_t(first), SIGKILL), 0);

    const OfficeSuite::Failure f = office.convertToPdf(source, path(QStringLiteral("2.pdf")));
    ASSERT_FALSE(f.failed()) << f.text(false).toStdString();
    EXPECT_EQ(pdfPages(path(QStringLiteral("2.pdf"))), 2);
    EXPECT_NE(office.processId(), first);
}

// A token set from another thread ends the wait while the instance is still starting; the
// instance goes, and the next conversion starts a new one.
TEST_F(OfficeSuiteTest, CancelFromAnotherThreadEndsTheWait)
{
    const QString source = path(QStringLiteral("a.html"));
    writeFile(source, pagesHtml(1));
    CancelToken token;
    qint64 started = 0;
    std::thread canceller([&] {
        while ((started = office.processId()) == 0)
            std::this_thread::yield();
        token.cancel();
    });
    const OfficeSuite::Failure f = office.convertToPdf(source, path(QStringLiteral("a.pdf")), &token);
    canceller.join();
    EXPECT_EQ(f.kind, Kind::Cancelled);
    EXPECT_EQ(office.processId(), 0);
    EXPECT_FALSE(processExists(started));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("a.pdf"))));
    EXPECT_EQ(leftovers(), QStringList());

    token.reset();
    ASSERT_FALSE(office.convertToPdf(source, path(QStringLiteral("a.pdf")), &token).failed());
    EXPECT_EQ(pdfPages(path(QStringLiteral("a.pdf"))), 1);
}

// A document the office program cannot open: the reason comes back, the instance stays for the
// next document, and the target is left as it was.
TEST_F(OfficeSuiteTest, DocumentThatCannotBeOpened)
{
    const QString broken = path(QStringLiteral("broken.xlsx"));
    writeFile(broken, QByteArray("PK\x03\x04", 4) + QByteArray(64, '\x7f'));
    const QString target = path(QStringLiteral("kept.pdf"));
    writeFile(target, "earlier");
    const OfficeSuite::Failure f = office.convertToPdf(broken, target);
    EXPECT_EQ(f.kind, Kind::LoadFailed) << f.text(false).toStdString();
    const qint64 pid = office.processId();
    EXPECT_TRUE(processExists(pid));
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "earlier");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);

    const QString good = path(QStringLiteral("good.csv"));
    writeFile(good, "a,b\n1,2\n");
    ASSERT_FALSE(office.convertToPdf(good, target).failed());
    EXPECT_EQ(pdfPages(target), 1);
    EXPECT_EQ(office.processId(), pid);
}

// A text document of several pages gives page 1 alone first, whole before the rest is written;
// documents of one page and other kinds give the whole document only.
TEST_F(OfficeSuiteTest, FirstPageComesBeforeTheRest)
{
    const QString html = path(QStringLiteral("three.html"));
    writeFile(html, pagesHtml(3));
    const QString threePages = path(QStringLiteral("three.docx"));
    ASSERT_FALSE(office.convert(html, threePages, QStringLiteral("MS Word 2007 XML")).failed());
    writeFile(path(QStringLiteral("one.html")), pagesHtml(1));
    const QString onePage = path(QStringLiteral("one.docx"));
    ASSERT_FALSE(
        office.convert(path(QStringLiteral("one.html")), onePage, QStringLiteral("MS Word 2007 XML")).failed());
    writeFile(path(QStringLiteral("table.csv")), "a,b\n1,2\n");

    const struct {
        QString source;
        int pages;
        bool first;
    } cases[] = {
        {threePages, 3, true},
        {onePage, 1, false},
        {path(QStringLiteral("table.csv")), 1, false},
    };
    for (const auto &c : cases) {
        const QString target = c.source + QStringLiteral(".pdf");
        const QString first = c.source + QStringLiteral(".p1.pdf");
        int calls = 0, firstPages = -1;
        bool wholeThen = true;
        const OfficeSuite::Failure f = office.convertToPdf(c.source, target, nullptr, first, [&] {
            ++calls;
            firstPages = pdfPages(first);
            wholeThen = QFile::exists(target);
        });
        ASSERT_FALSE(f.failed()) << f.text(false).toStdString();
        EXPECT_EQ(pdfPages(target), c.pages) << c.source.toStdString();
        EXPECT_EQ(calls, c.first ? 1 : 0) << c.source.toStdString();
        if (c.first) {
            EXPECT_EQ(firstPages, 1);
            EXPECT_FALSE(wholeThen);
        } else {
            EXPECT_FALSE(QFile::exists(first));
        }
    }
    // No partial file stays beside the targets.
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden), QStringList());
}

// Started ahead: at a low priority, in the background, and used by the first conversion; the
// object's end takes it away even while it is still starting, and without an office program
// nothing starts at all.
TEST_F(OfficeSuiteTest, StartAhead)
{
    OfficeSuite missing(path(QStringLiteral("no such office")));
    EXPECT_FALSE(missing.startAhead());
    EXPECT_FALSE(missing.startingAhead());
    EXPECT_EQ(missing.processId(), 0);

    ASSERT_TRUE(office.startAhead());
    EXPECT_FALSE(office.startAhead()); // one start at a time
    QDeadlineTimer deadline(120000);
    // Polls the condition (the start runs on the suite's own thread and tells nobody); the
    // deadline only ends a hang.
    while (office.startingAhead() && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const qint64 pid = office.processId();
    ASSERT_TRUE(processExists(pid));
    errno = 0;
    EXPECT_EQ(::getpriority(PRIO_PROCESS, id_t(pid)), 10);
    const QString source = path(QStringLiteral("a.csv"));
    writeFile(source, "a,b\n1,2\n");
    ASSERT_FALSE(office.convertToPdf(source, path(QStringLiteral("a.pdf"))).failed());
    EXPECT_EQ(office.processId(), pid);
    EXPECT_FALSE(office.startAhead()); // a running instance is enough

    auto ending = std::make_unique<OfficeSuite>();
    ASSERT_TRUE(ending->startAhead());
    qint64 starting = 0;
    while ((starting = ending->processId()) == 0 && !deadline.hasExpired())
        std::this_thread::yield();
    ASSERT_GT(starting, 0);
    ending.reset();
    EXPECT_FALSE(processExists(starting));
    // Nothing of its group either, once the system has reaped what the office program started.
    while (::kill(-pid_t(starting), 0) == 0 && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // polled: the system reaps them
    EXPECT_NE(::kill(-pid_t(starting), 0), 0);
}

// Failures found before any office work: nothing starts, the target is left alone, and the
// user reads the reason in either language.
TEST_F(OfficeSuiteTest, FailuresBeforeAnyConversion)
{
    const QString source = path(QStringLiteral("a.html"));
    writeFile(source, pagesHtml(1));
    const QString target = path(QStringLiteral("kept.pdf"));
    writeFile(target, "earlier");
    OfficeSuite missing(path(QStringLiteral("no such office")));
    EXPECT_FALSE(missing.isInstalled());
    EXPECT_TRUE(missing.versionText().isEmpty());
    CancelToken cancelled;
    cancelled.cancel();

    const struct {
        OfficeSuite *suite;
        QString source;
        const CancelToken *token;
        Kind kind;
    } cases[] = {
        {&missing, source, nullptr, Kind::NotInstalled},
        {&office, path(QStringLiteral("没有 this.docx")), nullptr, Kind::SourceMissing},
        {&office, source, &cancelled, Kind::Cancelled},
    };
    for (const auto &c : cases) {
        const OfficeSuite::Failure f = c.suite->convertToPdf(c.source, target, c.token);
        EXPECT_EQ(f.kind, c.kind);
        const QString cn = f.text(true), en = f.text(false);
        EXPECT_FALSE(cn.isEmpty());
        EXPECT_NE(cn, en);
        if (c.kind == Kind::SourceMissing) {
            EXPECT_TRUE(cn.contains(c.source));
            EXPECT_TRUE(en.contains(c.source));
        }
        EXPECT_EQ(c.suite->processId(), 0);
    }
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "earlier");
}

// Acts in the session's instance as its user would (tests/office/OfficeUser.py); what it printed
// goes to output.
bool actAsUser(const OfficeEditSession &session, const QString &document, const QStringList &action,
               QString *output = nullptr)
{
    QProcess user;
    user.start(QStringLiteral("/usr/bin/python3"),
               QStringList{QStringLiteral(OV_OFFICE_USER_SCRIPT), session.pipeName(), document} + action);
    const bool done = user.waitForFinished(120000) && user.exitStatus() == QProcess::NormalExit && user.exitCode() == 0;
    if (output)
        *output = QString::fromUtf8(user.readAllStandardOutput()).trimmed();
    if (!done)
        ADD_FAILURE() << "office user: exit " << user.exitCode()
                      << (user.exitStatus() == QProcess::CrashExit ? " (crashed) " : " ")
                      << user.readAllStandardError().toStdString();
    return done;
}

// The text of a word-processing document, by a conversion in the test's own instance.
QString documentText(OfficeSuite &office, const QString &document)
{
    const QString text = document + QStringLiteral(".txt");
    QFile::remove(text);
    if (office.convert(document, text, QStringLiteral("Text")).failed())
        return QStringLiteral("(no text)");
    QFile f(text);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

OfficeEditSession::State stateOf(OfficeEditSession &session)
{
    OfficeEditSession::State state;
    const OfficeSuite::Failure f = session.state(state);
    EXPECT_FALSE(f.failed()) << f.text(false).toStdString();
    return state;
}

// A document edited in its own instance: what the user types shows as a change, is saved in the
// document's own format on request, and a close without saving drops what came after.
TEST_F(OfficeSuiteTest, EditSessionSavesWhatTheUserTyped)
{
    const QString html = path(QStringLiteral("letter.html"));
    writeFile(html, "<html><body><p>Dear team</p></body></html>");
    const QString docx = path(QStringLiteral("年度 letter #1.docx"));
    ASSERT_FALSE(office.convert(html, docx, QStringLiteral("MS Word 2007 XML")).failed());

    auto session = std::make_unique<OfficeEditSession>(OfficeEditSession::Options{{}, false});
    OfficeSuite::Failure f = session->open(docx, QStringLiteral("信 letter.docx"));
    ASSERT_FALSE(f.failed()) << f.text(false).toStdString();
    // The window is named after the server's file, not after the working copy.
    QString title;
    ASSERT_TRUE(actAsUser(*session, docx, {QStringLiteral("title")}, &title));
    EXPECT_TRUE(title.startsWith(QStringLiteral("信 letter.docx"))) << title.toStdString();
    const qint64 pid = session->processId();
    EXPECT_TRUE(processExists(pid));
    EXPECT_NE(pid, office.processId());
    OfficeEditSession::State state = stateOf(*session);
    EXPECT_TRUE(state.open);
    EXPECT_FALSE(state.modified);

    ASSERT_TRUE(actAsUser(*session, docx, {QStringLiteral("type"), QStringLiteral(" 改过 typed")}));
    state = stateOf(*session);
    EXPECT_TRUE(state.open && state.modified);
    // The office program's own commands reach the document's window.
    for (auto command : {OfficeEditSession::Command::PrintPreview, OfficeEditSession::Command::ClosePreview,
                         OfficeEditSession::Command::Print}) {
        f = session->dispatch(command);
        EXPECT_FALSE(f.failed()) << f.text(false).toStdString();
    }
    f = session->store();
    ASSERT_FALSE(f.failed()) << f.text(false).toStdString();
    EXPECT_FALSE(stateOf(*session).modified);
    EXPECT_TRUE(documentText(office, docx).contains(QStringLiteral("Dear team 改过 typed")));

    ASSERT_TRUE(actAsUser(*session, docx, {QStringLiteral("type"), QStringLiteral(" dropped")}));
    EXPECT_FALSE(session->close().failed());
    EXPECT_FALSE(session->isOpen());
    EXPECT_FALSE(processExists(pid));
    EXPECT_FALSE(documentText(office, docx).contains(QStringLiteral("dropped")));
    session.reset();
    EXPECT_EQ(leftovers().size(), 2); // the conversions' instance only
}

// The user closes the document in the office window, or quits the office program: the session
// sees it, and a save asked for afterwards says so instead of writing anything.
TEST_F(OfficeSuiteTest, EditSessionSeesTheUserCloseTheDocument)
{
    const QString text = path(QStringLiteral("notes.odt"));
    const QString html = path(QStringLiteral("notes.html"));
    writeFile(html, "<html><body><p>Notes</p></body></html>");
    ASSERT_FALSE(office.convert(html, text, QStringLiteral("writer8")).failed());
    for (bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "office program ended" : "document closed");
        OfficeEditSession session(OfficeEditSession::Options{{}, false});
        ASSERT_FALSE(session.open(text).failed());
        const qint64 pid = session.processId();
        if (quit)
            ASSERT_EQ(::kill(-pid_t(pid), SIGKILL), 0);
        else
            ASSERT_TRUE(actAsUser(session, text, {QStringLiteral("close")}));
        EXPECT_FALSE(stateOf(session).open);
        EXPECT_FALSE(session.isOpen());
        EXPECT_EQ(session.store().kind, Kind::DocumentClosed);
        EXPECT_FALSE(session.close().failed());
        EXPECT_FALSE(processExists(pid));
    }
}

// A token set while the office program starts stops the opening and the instance.
TEST_F(OfficeSuiteTest, EditSessionOpeningCanBeStopped)
{
    const QString html = path(QStringLiteral("a.html"));
    writeFile(html, pagesHtml(1));
    OfficeEditSession session(OfficeEditSession::Options{{}, false});
    CancelToken token;
    qint64 started = 0;
    std::thread canceller([&] {
        while ((started = session.processId()) == 0)
            std::this_thread::yield();
        token.cancel();
    });
    const OfficeSuite::Failure f = session.open(html, {}, &token);
    canceller.join();
    EXPECT_EQ(f.kind, Kind::Cancelled);
    EXPECT_FALSE(session.isOpen());
    EXPECT_EQ(session.processId(), 0);
    EXPECT_FALSE(processExists(started));
}

// What an edit session refuses before any office work, in either language.
TEST_F(OfficeSuiteTest, EditSessionFailuresBeforeTheOfficeStarts)
{
    // A folder like the office program's without a window-system plug-in, and one with it.
    QTemporaryDir bare, full;
    for (QTemporaryDir *d : {&bare, &full}) {
        writeFile(d->filePath(QStringLiteral("soffice")), "#!/bin/sh\nexit 1\n");
        QFile::setPermissions(d->filePath(QStringLiteral("soffice")), QFile::ReadOwner | QFile::ExeOwner);
    }
    writeFile(full.filePath(QStringLiteral("libvclplug_gen.so")), "");
    EXPECT_FALSE(OfficeEditSession::canShowWindows(bare.filePath(QStringLiteral("soffice"))));
    EXPECT_TRUE(OfficeEditSession::canShowWindows(full.filePath(QStringLiteral("soffice"))));

    const QString document = path(QStringLiteral("a.odt"));
    writeFile(document, "not really");
    test::ScopedEnv display{"DISPLAY", ":99"};
    const struct {
        OfficeEditSession::Options options;
        QString document;
        Kind kind;
    } cases[] = {
        {{path(QStringLiteral("no such office")), false}, document, Kind::NotInstalled},
        {{bare.filePath(QStringLiteral("soffice")), true}, document, Kind::NoWindows},
        {{{}, false}, path(QStringLiteral("没有.odt")), Kind::SourceMissing},
    };
    for (const auto &c : cases) {
        OfficeEditSession session(c.options);
        const OfficeSuite::Failure f = session.open(c.document);
        EXPECT_EQ(f.kind, c.kind) << f.text(false).toStdString();
        EXPECT_NE(f.text(true), f.text(false));
        EXPECT_EQ(session.processId(), 0);
        EXPECT_FALSE(session.isOpen());
    }
}

} // namespace
