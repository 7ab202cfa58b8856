/*
 * Implements the camera through Qt Multimedia. A capture session routes the chosen QCamera into
 * one video sink that lives as long as the object. Each frame the sink reports becomes the kept
 * QImage and is announced unless the camera is paused. start() finds the device by the description
 * devices() lists and stops any earlier camera first. Sizes come from the remembered device's
 * formats, and setSizeIndex maps an index back to a format.
 */
#include "platform/Camera.h"

#include <QCamera>
#include <QCameraDevice>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoSink>

namespace ov {

namespace {

class QtCamera : public Camera {
public:
    // Connected once here; the sink outlives every camera, so a restart needs no new connection.
    QtCamera() { connect(&m_sink, &QVideoSink::videoFrameChanged, this, &QtCamera::onFrame); }
    // Releases the camera and detaches it from the session before the members are destroyed.
    ~QtCamera() override { stop(); }

    QStringList devices() override
    {
        QStringList out;
        for (const QCameraDevice &d : QMediaDevices::videoInputs())
            out << d.description();
        return out;
    }

    bool start(const QString &device) override
    {
        // Any running camera stops first, even when no device with that name is found.
        stop();
        for (const QCameraDevice &d : QMediaDevices::videoInputs()) {
            if (d.description() != device)
                continue;
            m_device = d;
            m_camera = std::make_unique<QCamera>(d);
            connect(m_camera.get(), &QCamera::errorOccurred, this,
                    [this](QCamera::Error, const QString &text) { m_error = text; });
            m_session.setCamera(m_camera.get());
            m_session.setVideoSink(&m_sink);
            m_paused = false;
            m_camera->start();
            // Only an error already raised by the time start() returns makes it fail.
            if (m_camera->error() != QCamera::NoError) {
                m_error = m_camera->errorString();
                stop();
                return false;
            }
            return true;
        }
        m_error = QStringLiteral("no camera named %1").arg(device);
        return false;
    }

    void stop() override
    {
        if (!m_camera)
            return;
        m_camera->stop();
        m_session.setCamera(nullptr);
        m_camera.reset();
        // Stopping clears the pause but keeps the last frame.
        m_paused = false;
    }

    bool isRunning() const override { return m_camera && m_camera->isActive(); }
    void pause() override { m_paused = true; }
    void resume() override { m_paused = false; }
    bool isPaused() const override { return m_paused; }

    QList<QSize> sizes() const override
    {
        QList<QSize> out;
        // Formats differing only in pixel format or rate share one entry, e.g. 640x480 in two
        // pixel formats appears once, at its first position.
        for (const QCameraFormat &f : m_device.videoFormats())
            if (!out.contains(f.resolution()))
                out << f.resolution();
        return out;
    }

    void setSizeIndex(int index) override
    {
        const QList<QSize> list = sizes();
        // Ignored without a camera or when the index is outside the current sizes() list.
        if (!m_camera || index < 0 || index >= list.size())
            return;
        for (const QCameraFormat &f : m_device.videoFormats()) {
            // The first format with that resolution wins, whatever its pixel format or frame rate.
            if (f.resolution() == list[index]) {
                m_camera->setCameraFormat(f);
                return;
            }
        }
    }

    QImage frame() const override { return m_frame; }
    QString error() const override { return m_error; }

private:
    void onFrame(const QVideoFrame &f)
    {
        // Frames arriving while paused are dropped, so m_frame keeps the one shown last.
        if (m_paused)
            return;
        m_frame = f.toImage();
        Q_EMIT newFrame();
    }

    QMediaCaptureSession m_session;
    QVideoSink m_sink;
    std::unique_ptr<QCamera> m_camera;
    QCameraDevice m_device;
    QImage m_frame;
    QString m_error;
    bool m_paused = false;
};

} // namespace

std::unique_ptr<Camera> CreateSystemCamera()
{
    return std::make_unique<QtCamera>();
}

} // namespace ov
