#pragma once
// A window opened by a web command, kept by the dispatcher until the main window goes: its
// placement becomes the next editor's, its document is closed before it is freed.
#include "shell/WebModule.h"

#include <QPointer>
#include <QWidget>
#include <functional>

namespace ov {

class WidgetCommandWindow : public CommandWindow {
public:
    // closeDocument may be empty for windows whose document closes with them.
    WidgetCommandWindow(QWidget *window, std::function<void()> closeDocument)
        : m_window(window), m_closeDocument(std::move(closeDocument))
    {
    }
    ~WidgetCommandWindow() override { delete m_window.data(); }

    bool alive() const override { return !m_window.isNull(); }
    QRect windowRect() const override { return m_window ? m_window->frameGeometry() : QRect(); }
    void closeDocument() override
    {
        if (m_closeDocument && m_window)
            m_closeDocument();
    }
    bool closesWithWindow() const override { return !m_closeDocument; }

private:
    QPointer<QWidget> m_window;
    std::function<void()> m_closeDocument;
};

} // namespace ov
