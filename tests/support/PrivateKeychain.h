#pragma once
// A D-Bus session bus of the test's own, optionally with an unlocked keychain (gnome-keyring) on
// it, so that the saved-password paths run against a real Secret Service and never touch the
// desktop's. The bus activates nothing: without the keychain it is a session where no keychain
// runs.
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace ov::test {

class PrivateKeychain {
public:
    enum Mode { BusOnly, WithKeychain };
    // A session for child processes (DBUS_SESSION_BUS_ADDRESS=address()); stopped with the
    // object.
    explicit PrivateKeychain(Mode mode);
    ~PrivateKeychain();
    PrivateKeychain(const PrivateKeychain &) = delete;
    PrivateKeychain &operator=(const PrivateKeychain &) = delete;

    // The session with a keychain of this test process, started on first use and pointed at by
    // DBUS_SESSION_BUS_ADDRESS from then on. It lives as long as the process: the keychain
    // library keeps its bus connection, and ends the process when that bus goes.
    static PrivateKeychain &ForThisProcess();

    // False with error() when the programs are missing or did not come up in time.
    bool ok() const { return m_ok; }
    QString error() const { return m_error; }
    QString address() const { return m_address; }
    // The programs this needs are installed.
    static bool available();

private:
    bool startBus();
    bool startKeychain();

    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_keychain;
    QString m_address;
    QString m_error;
    bool m_ok = false;
};

} // namespace ov::test
