#pragma once
// A camera for the window tests: named devices with fixed sizes; the test hands it frames.
#include "platform/Camera.h"

namespace ov::test {

class FakeCamera : public Camera {
    Q_OBJECT
public:
    QStringList devices() override { return names; }
    bool start(const QString &device) override
    {
        if (!names.contains(device) || broken) {
            m_error = QStringLiteral("the camera is busy");
            return false;
        }
        started << device;
        m_running = true;
        m_paused = false;
        return true;
    }
    void stop() override
    {
        m_running = false;
        m_paused = false;
    }
    bool isRunning() const override { return m_running; }
    void pause() override { m_paused = true; }
    void resume() override { m_paused = false; }
    bool isPaused() const override { return m_paused; }
    QList<QSize> sizes() const override { return sizeList; }
    void setSizeIndex(int index) override { sizeIndex = index; }
    QImage frame() const override { return m_frame; }
    QString error() const override { return m_error; }

    // A new frame of one colour, as a running camera delivers it.
    void deliver(const QSize &size, QColor colour)
    {
        if (!m_running || m_paused)
            return;
        m_frame = QImage(size, QImage::Format_RGB32);
        m_frame.fill(colour);
        Q_EMIT newFrame();
    }

    QStringList names;
    QList<QSize> sizeList;
    QStringList started;
    int sizeIndex = -1;
    bool broken = false;

private:
    bool m_running = false;
    bool m_paused = false;
    QImage m_frame;
    QString m_error;
};

} // namespace ov::test
