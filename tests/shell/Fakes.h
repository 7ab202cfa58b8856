/*
 * Gives window and dispatcher tests a fake desktop. Desk owns a fake clipboard, shell opener, web
 * view and message-box recorder, and points one ShellServices at them. A window built from those
 * services sees only these fakes. Each fake writes what it was asked into public lists: urls,
 * folders, files, pages and shown. Tests read those lists afterwards. Before a call, tests set
 * public fields (broken, browser, fileApp, answer, userCode) to pick a failure or an answer.
 * Desk.services points into the same Desk, so tests pass the Desk by reference.
 */
#pragma once
// Stand-ins for the desktop in window and dispatcher tests.
#include "platform/ClipboardAccess.h"
#include "platform/ShellOpen.h"
#include "platform/WebView.h"
#include "shell/WebModule.h"
#include "uikit/UiKit.h"

#include <QStringList>
#include <optional>

namespace ov::test {

class FakeClipboard : public ClipboardAccess {
public:
    // A broken clipboard returns no value at all, so a failed read is told apart from an empty
    // text.
    std::optional<QString> text() override
    {
        if (broken)
            return std::nullopt;
        return content;
    }
    // When broken, setText fails and keeps the earlier content.
    bool setText(const QString &t) override
    {
        if (broken)
            return false;
        content = t;
        return true;
    }
    // broken has no effect here; the prepared files always come back.
    CopiedFiles copiedFiles() override { return files; }
    // Empties both the text and the copied files, unless broken.
    bool clear() override
    {
        if (broken)
            return false;
        content.clear();
        files = {};
        return true;
    }

    QString content;
    CopiedFiles files;
    bool broken = false;
};

class FakeShellOpen : public ShellOpen {
public:
    // With browser false, nothing is recorded and the caller gets false, as if no browser could be
    // started.
    bool openUrl(const QString &url) override
    {
        if (!browser)
            return false;
        urls << url;
        return true;
    }
    // Opening a folder never fails here.
    bool openFolder(const QString &path) override
    {
        folders << path;
        return true;
    }
    // With fileApp false, nothing is recorded and false is returned.
    bool openFile(const QString &path) override
    {
        if (!fileApp)
            return false;
        files << path;
        return true;
    }
    QStringList urls;
    QStringList folders;
    QStringList files;
    bool fileApp = true; // false: as if nothing could open the file
    bool browser = true; // false: as if no browser were installed
};

class FakeWebView : public WebView {
public:
    // Reports an embedded view but gives no widget, so windows take the embedded path without a
    // real page.
    bool embedded() const override { return true; }
    QWidget *widget() override { return nullptr; }
    bool navigate(const QString &url) override
    {
        pages << url;
        return true;
    }
    // Only the field named usercode answers. An empty userCode reads as a field not yet filled in.
    std::optional<QString> inputValue(const QString &name) override
    {
        if (name == QLatin1String("usercode"))
            return userCode;
        return std::nullopt;
    }
    QStringList pages;
    std::optional<QString> userCode;
};

// Records every message box; questions get the prepared answer.
class RecordingPrompts : public ShellPrompts {
public:
    struct Shown {
        Icon icon;
        QString caption;
        QString text;
    };
    void show(QWidget *, Icon icon, const QString &caption, const QString &text) override
    {
        shown.push_back({icon, caption, text});
    }
    // A question is recorded with the Plain icon. The callback then runs at once with answer,
    // before ask returns, and a null callback is skipped.
    void ask(QWidget *, const QString &caption, const QString &text, std::function<void(bool)> answered) override
    {
        shown.push_back({Plain, caption, text});
        if (answered)
            answered(answer);
    }
    // Returns an empty string when nothing has been shown yet.
    QString lastText() const { return shown.empty() ? QString() : shown.back().text; }

    std::vector<Shown> shown;
    bool answer = true;
};

// The desktop services of the windows, all faked.
struct Desk {
    Desk()
    {
        services.shellOpen = &shell;
        services.clipboard = &clipboard;
        services.webView = &web;
        services.prompts = &prompts;
        // A fixed program path; the autostart test compares the stored entry against it.
        services.programPath = QStringLiteral("/usr/bin/ovclient");
    }
    FakeShellOpen shell;
    FakeClipboard clipboard;
    FakeWebView web;
    RecordingPrompts prompts;
    ShellServices services;
};

// The dispatcher's message window: what it was given to show.
class RecordedMessages : public WebModuleHost {
public:
    // Each command message is appended in the order it came.
    void showCommandMessage(const QString &text) override { shown << text; }
    QStringList shown;
};

} // namespace ov::test
