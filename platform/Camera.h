#pragma once
// A camera of this computer: its live picture, paused and resumed, and the frame shown last as a
// picture to keep. Lives on the window's thread; frames arrive there through newFrame().
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <memory>

namespace ov {

class Camera : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Camera() override = default;

    // The names of the cameras, in the system's order.
    virtual QStringList devices() = 0;
    // Starts the live picture of the named camera; false with error() set when it cannot.
    virtual bool start(const QString &device) = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // While paused, the last frame stays and no newFrame() is sent.
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual bool isPaused() const = 0;
    // The picture sizes the running camera offers, in its order.
    virtual QList<QSize> sizes() const = 0;
    virtual void setSizeIndex(int index) = 0;
    // The latest frame; null before the first one.
    virtual QImage frame() const = 0;
    virtual QString error() const = 0;

Q_SIGNALS:
    void newFrame();
};

// Qt Multimedia over the system's video devices.
std::unique_ptr<Camera> CreateSystemCamera();

} // namespace ov
