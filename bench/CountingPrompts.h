#pragma once
// Window messages counted, not shown, for the window benchmarks: nothing may wait for a click
// there. Every question is answered "no".
#include "uikit/UiKit.h"

#include <QString>
#include <functional>

namespace ov::bench {

class CountingPrompts : public ShellPrompts {
public:
    void show(QWidget *, Icon, const QString &, const QString &text) override
    {
        ++shown;
        last = text;
    }
    void ask(QWidget *, const QString &, const QString &, std::function<void(bool)> answered) override
    {
        if (answered)
            answered(false);
    }
    int shown = 0;
    QString last;
};

} // namespace ov::bench
